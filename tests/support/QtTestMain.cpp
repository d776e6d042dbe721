// main of the operator's test programs: a QApplication on the offscreen
// platform (unless QT_QPA_PLATFORM says otherwise), run in the build folder,
// where the library finds the simulator's adapter firmware images with an
// empty firmware folder, as the program finds them when started there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("DOSIRAN Redi"));
  ::testing::InitGoogleTest(&argc, argv);
  if (chdir(QUORVEL_TEST_BINARY_DIR) != 0) return 2;
  return RUN_ALL_TESTS();
}
