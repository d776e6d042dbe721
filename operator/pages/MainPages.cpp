/*
 * Builds the main window's ten page panels with all their controls and hands them back in one
 * `MainPages`. A single `PageBuilder` is shared by all the page functions, and each `Page` call
 * resets its list of column layouts. Because of that, a page's `EndPage` must run before the next
 * `Page` call, which is why `AusgangD` finishes its own columns before it builds its two halves.
 * Every control gets an object name, and its caption or items come from the text table under that
 * same name. The controls are then placed in columns, in group-box grids or in hand-made layouts.
 */
#include "operator/pages/MainPages.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include "operator/texts/UiTexts.h"
#include "operator/widgets/NumEdit.h"
#include "operator/widgets/RadioGroup.h"

namespace dosiran {

namespace {

// Form name passed to every text-table lookup, so captions and items are found per control name
// within this one form.
const QString kForm = QStringLiteral("Form1");

// Makes the controls of one page, each named and filled from the table.
class PageBuilder {
 public:
  explicit PageBuilder(const UiTexts& texts) : texts_(texts) {}

  // Passes the extra arguments before the parent, so it fits constructors that take the parent
  // last, e.g. `QPushButton(text, parent)`, `QTableWidget(rows, columns, parent)` or
  // `NumEdit(decimals, parent)`.
  template <typename Widget, typename... Args>
  Widget* Make(QWidget* parent, const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  }

  QString Caption(const char* name) const {
    // A control the table has no caption for gets an empty string instead of failing.
    return texts_.Caption(kForm, QString::fromLatin1(name), kEnglish).value_or(QString());
  }
  QStringList Items(const char* name) const {
    // No item list in the table gives an empty list, so the combo box or radio group starts with
    // no entries.
    return texts_.Items(kForm, QString::fromLatin1(name), kEnglish).value_or(QStringList());
  }

  // A page: columns of group boxes, top-aligned.
  QWidget* Page(QWidget* parent, const char* name, int columns) {
    QWidget* page = Make<QWidget>(parent, name);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    // Forgets the previous page's columns; any column index used after this refers to this page
    // only.
    columns_.clear();
    for (int i = 0; i < columns; ++i) {
      auto* column = new QVBoxLayout;
      column->setSpacing(6);
      row->addLayout(column, 1);
      columns_.push_back(column);
    }
    // Pages start hidden; the one chosen in the page tree is shown elsewhere.
    page->hide();
    return page;
  }
  void EndPage() {
    // Closing stretches push every column's boxes to the top; without `EndPage` the boxes spread
    // over the page's height.
    for (QVBoxLayout* column : columns_) column->addStretch(1);
  }
  // A column below 0 leaves the widget to the caller's layout.
  void Place(QWidget* widget, int column) {
    // `at` throws for a column the current page does not have, e.g. column 2 on a two-column page.
    if (column >= 0) columns_.at(static_cast<size_t>(column))->addWidget(widget);
  }

  QGroupBox* Box(QWidget* page, const char* name, int column) {
    auto* box = Make<QGroupBox>(page, name);
    box->setTitle(Caption(name));
    // The grid is the box's layout, which `Row` later reads back with a `static_cast`; a box built
    // any other way must not be passed to `Row`.
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 4, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    Place(box, column);
    return box;
  }
  RadioGroup* Radio(QWidget* page, const char* name, int column, int itemIndex) {
    auto* group = Make<RadioGroup>(page, name);
    group->setTitle(Caption(name));
    group->SetItems(Items(name));
    // Checks the button at `itemIndex` as the form's starting value.
    group->SetItemIndex(itemIndex);
    Place(group, column);
    return group;
  }

  // A group box around one selection box or one number edit.
  QGroupBox* ComboBox(QWidget* page, const char* box, int column, const char* combo) {
    QGroupBox* group = Box(page, box, column);
    // A null title puts the control alone in grid column 1 of a new row.
    Row(group, nullptr, Combo(group, combo));
    return group;
  }
  QGroupBox* NumBox(QWidget* page, const char* box, int column, const char* edit, int decimals, double start = 0) {
    QGroupBox* group = Box(page, box, column);
    Row(group, nullptr, Num(group, edit, decimals, start));
    return group;
  }

  // Adds a row to a group box's grid: an optional title, the control, an
  // optional unit label.
  void Row(QGroupBox* box, const char* title, QWidget* control, QWidget* unit = nullptr) {
    // Relies on `box` having been made by `Box`, whose layout is a `QGridLayout`.
    auto* grid = static_cast<QGridLayout*>(box->layout());
    // The new row goes below the rows already in the grid, so calls stack in call order.
    int row = grid->rowCount();
    if (title != nullptr) grid->addWidget(Label(box, title), row, 0);
    grid->addWidget(control, row, 1);
    // Adding `unit` to the grid reparents it into the box, which is why `PairBox` callers can make
    // their unit label with a null parent.
    if (unit != nullptr) grid->addWidget(unit, row, 2);
  }

  QLabel* Label(QWidget* parent, const char* name) {
    auto* label = Make<QLabel>(parent, name);
    label->setText(Caption(name));
    return label;
  }
  NumEdit* Num(QWidget* parent, const char* name, int decimals, double start = 0) {
    auto* edit = Make<NumEdit>(parent, name, decimals);
    // Sets the design start value, e.g. 15 with 3 decimals for the DN value on the calibration
    // page.
    edit->SetValue(start);
    edit->setMinimumWidth(90);
    return edit;
  }
  QComboBox* Combo(QWidget* parent, const char* name) {
    auto* combo = Make<QComboBox>(parent, name);
    combo->addItems(Items(name));
    // No entry is selected until a value is shown, so an unread parameter never looks like a valid
    // choice.
    combo->setCurrentIndex(-1);
    return combo;
  }
  QLineEdit* Edit(QWidget* parent, const char* name, const char* text, int maxLength) {
    auto* edit = Make<QLineEdit>(parent, name);
    // The length limit is set before the text, so a starting text longer than `maxLength` is cut
    // to fit.
    edit->setMaxLength(maxLength);
    edit->setText(QString::fromUtf8(text));
    return edit;
  }
  QLabel* Value(QWidget* parent, const char* name) {
    auto* label = Make<QLabel>(parent, name);
    // Value labels start empty; the minimum width keeps a column from collapsing before a value
    // arrives.
    label->setMinimumWidth(60);
    return label;
  }

  // The group box of a number pair of object `objectNo` (sub number 33):
  // its first and second value with their titles, and a unit label.
  QGroupBox* PairBox(QWidget* page, int objectNo, int column, const char* firstTitle, const char* secondTitle,
                     int decimals, double first = 0, double second = 0, QWidget* unit = nullptr) {
    // For `objectNo` 42425 this gives "_obj42425_ind33", so the controls are named
    // "GroupBox_obj42425_ind33", "PBNumEdit_1_obj42425_ind33" and "PBNumEdit_2_obj42425_ind33".
    // Other code finds them by these names.
    const QByteArray object = "_obj" + QByteArray::number(objectNo) + "_ind33";
    QGroupBox* group = Box(page, ("GroupBox" + object).constData(), column);
    Row(group, firstTitle, Num(group, ("PBNumEdit_1" + object).constData(), decimals, first));
    // Only the second row carries the unit label, in grid column 2.
    Row(group, secondTitle, Num(group, ("PBNumEdit_2" + object).constData(), decimals, second), unit);
    return group;
  }

 private:
  // Held by reference; the `UiTexts` must outlive the builder, which `Build` ensures by using the
  // builder only inside its own call.
  const UiTexts& texts_;
  std::vector<QVBoxLayout*> columns_;
};

// Hides a widget and returns it with its own type, so it can be made, hidden and placed in one
// expression.
template <typename Widget>
Widget* Hidden(Widget* widget) {
  widget->hide();
  return widget;
}

QWidget* Kalibrierdaten(PageBuilder& b, QWidget* parent) {
  // Calibration page with three columns. The zero-point box holds a number edit with its unit, the
  // calibration button and three hidden labels that `ParameterCommands` fills with read, shown and
  // written counts.
  QWidget* page = b.Page(parent, "Panel_Kalibrierdaten", 3);
  QGroupBox* zero = b.Box(page, "GroupBox_obj33131_ind33", 0);
  b.Row(zero, nullptr, b.Num(zero, "PBNumEdit_obj33131_ind33", 8), b.Label(zero, "Label10"));
  // The button's object name "ButtonKalibrieren" is how `ParameterCommands` connects to it and
  // changes its text during the countdown.
  b.Row(zero, nullptr, b.Make<QPushButton>(zero, "ButtonKalibrieren", b.Caption("ButtonKalibrieren")));
  for (const char* name : {"Label5", "Label9", "Label11"}) Hidden(b.Label(zero, name));
  b.Radio(page, "RadioGroup_obj33018_ind33", 0, 0);
  b.NumBox(page, "GroupBoxDNvalue", 0, "PBNumEdit_obj33128_ind33", 3, 15);
  b.ComboBox(page, "GroupBoxDNtable", 0, "ComboBox_obj33019_ind33");
  b.Radio(page, "RadioGroup_obj33139_ind33", 1, 0);
  b.NumBox(page, "GroupBoxGK", 1, "PBNumEdit_obj33129_ind33", 4, 2);
  b.NumBox(page, "GroupBoxGKL", 1, "PBNumEdit_obj33130_ind33", 4, 4);
  b.NumBox(page, "GroupBox_obj33132_ind33", 1, "PBNumEdit_obj33132_ind33", 1, 60);
  b.ComboBox(page, "GroupBox_obj33097_ind33", 1, "ComboBox_obj33097_ind33");
  b.Radio(page, "RadioGroup_obj33098_ind33", 2, 0);
  b.NumBox(page, "GroupBox_obj33150_ind33", 2, "PBNumEdit_obj33150_ind33", 3, 0.02);
  b.Radio(page, "RadioGroup_obj33096_ind33", 2, 0);
  b.Radio(page, "RadioGroup_obj33175_ind33", 2, 0);
  b.NumBox(page, "GroupBox_obj33181_ind33", 2, "PBNumEdit_obj33181_ind33", 4, 1);
  b.EndPage();
  return page;
}

QWidget* Filter(PageBuilder& b, QWidget* parent) {
  // The two pair boxes each carry a radio group built with item 1 checked and then hidden, so its
  // value exists for transfers without being shown.
  QWidget* page = b.Page(parent, "Panel_Filter", 2);
  QGroupBox* limit = b.PairBox(page, 42403, 0, "StaticText1", "StaticText2", 3);
  b.Row(limit, nullptr, b.Label(limit, "Label7"));
  Hidden(b.Radio(page, "RadioGroup_obj42403_ind33", 0, 1));
  b.Radio(page, "RadioGroup_obj33137_ind33", 0, 0);
  b.NumBox(page, "GroupBox_obj33162_ind33", 0, "PBNumEdit_obj33162_ind33", 2);
  QGroupBox* cutoff = b.PairBox(page, 42406, 1, "StaticText3", "StaticText4", 6);
  b.Row(cutoff, nullptr, b.Label(cutoff, "Label8"));
  Hidden(b.Radio(page, "RadioGroup_obj42406_ind33", 1, 1));
  b.EndPage();
  return page;
}

// Titles beside read-only value labels, one row each.
void ValueRows(PageBuilder& b, QWidget* page, int firstTitle, std::initializer_list<const char*> values) {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  int row = 0;
  for (const char* value : values) {
    QByteArray title = "StaticText" + QByteArray::number(firstTitle + row);
    grid->addWidget(b.Label(page, title.constData()), row, 0);
    grid->addWidget(b.Value(page, value), row, 1);
    ++row;
  }
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(row, 1);
  // Puts the grid first in the page's row layout with stretch 2. Column stretch 2 and a closing
  // row stretch keep the titles and values packed in the top left corner.
  static_cast<QHBoxLayout*>(page->layout())->insertLayout(0, grid, 2);
}

QWidget* Information(PageBuilder& b, QWidget* parent) {
  // Zero columns, because `ValueRows` supplies the whole layout; `EndPage` is not needed since
  // there are no columns to stretch.
  QWidget* page = b.Page(parent, "Panel_Information", 0);
  // With `firstTitle` 5 and six values, the titles are StaticText5 to StaticText10, one per value
  // label.
  ValueRows(b, page, 5,
            {"Label_obj33110_ind33", "Label_obj33111_ind33", "Label_obj33112_ind33", "Label_obj32515_ind33",
             "Label_obj33115_ind33", "Label_obj15244_ind29"});
  return page;
}

QWidget* Hardware(PageBuilder& b, QWidget* parent) {
  QWidget* page = b.Page(parent, "Panel_Hardware", 2);
  b.Radio(page, "RadioGroup_obj42099_ind33", 0, 0);
  b.EndPage();
  return page;
}

// A hidden unit selector with its title, inside a group box.
void HiddenUnitRow(PageBuilder& b, QGroupBox* box, const char* title, const char* combo) {
  auto* grid = static_cast<QGridLayout*>(box->layout());
  // The next free row of the box's grid, below the pair's two number rows.
  int row = grid->rowCount();
  grid->addWidget(Hidden(b.Label(box, title)), row, 0);
  grid->addWidget(Hidden(b.Combo(box, combo)), row, 1);
}

QWidget* FrequencyHalf(PageBuilder& b, QWidget* page) {
  // A nested page with one column inside the output page. `Page` hides it, and `show` makes the
  // frequency half the visible one at start, while the pulse half stays hidden.
  QWidget* half = b.Page(page, "Panel_FA", 1);
  half->show();
  b.NumBox(half, "GroupBox_obj10055_ind33", 0, "PBNumEdit_obj10055_ind33", 2, 5000);
  QGroupBox* range =
      b.PairBox(half, 42425, 0, "StaticText11", "StaticText12", 7, 0, 0.0005, b.Value(nullptr, "Label_obj42425_ind33"));
  HiddenUnitRow(b, range, "StaticText13", "ComboBox_obj42425_ind33");
  // Starts the two values at -120 and 120 with one decimal.
  b.PairBox(half, 42429, 0, "StaticText14", "StaticText15", 1, -120, 120);
  b.PairBox(half, 42430, 0, "StaticText16", "StaticText17", 1, 5, 1);
  b.EndPage();
  return half;
}

QWidget* PulseHalf(PageBuilder& b, QWidget* page) {
  QWidget* half = b.Page(page, "Panel_PA", 1);
  // Left hidden by `Page`, unlike the frequency half, so only one half shows at a time.
  b.NumBox(half, "GroupBox_obj10065_ind33", 0, "PBNumEdit_obj10065_ind33", 2, 5000);
  QGroupBox* perPulse = b.Box(half, "GroupBox_obj10072_ind33", 0);
  b.Row(perPulse, nullptr, b.Num(perPulse, "PBNumEdit_obj10072_ind33", 8), b.Value(perPulse, "Label_obj42192_ind33"));
  QGroupBox* cutoff =
      b.PairBox(half, 42433, 0, "StaticText18", "StaticText19", 7, 0, 0, b.Value(nullptr, "Label_obj42433_ind33"));
  HiddenUnitRow(b, cutoff, "StaticText20", "ComboBox_obj42433_ind33");
  // The group box around the "obj42192" selector stays hidden; `ParameterCommands` also skips
  // colouring that record's controls.
  Hidden(b.ComboBox(half, "GroupBox_obj42192_ind33", 0, "ComboBox_obj42192_ind33"));
  b.EndPage();
  return half;
}

QWidget* AusgangD(PageBuilder& b, QWidget* parent, MainPages& pages) {
  QWidget* page = b.Page(parent, "Panel_AusgangD", 2);
  b.ComboBox(page, "GroupBox_obj10050_ind33", 0, "ComboBox_obj10050_ind33");
  b.NumBox(page, "GroupBox_obj10048_ind33", 0, "PBNumEdit_obj10048_ind33", 3, 0.001);
  b.ComboBox(page, "GroupBox_obj10044_ind33", 0, "ComboBox_obj10044_ind33");
  b.NumBox(page, "GroupBox_obj10032_ind33", 1, "PBNumEdit_obj10032_ind33", 1);
  b.Radio(page, "RadioGroup_obj10052_ind33", 1, 0);
  b.NumBox(page, "GroupBox_obj10047_ind33", 1, "PBNumEdit_obj10047_ind33", 3, 1);
  // Must come before `FrequencyHalf`, because its `Page` call clears the columns this page just
  // filled.
  b.EndPage();
  // The switched half, frequency or pulse output, in a third column.
  auto* halves = new QVBoxLayout;
  halves->setContentsMargins(0, 0, 0, 0);
  // Third column of the page's row layout, with the same stretch 1 as the two regular columns.
  static_cast<QHBoxLayout*>(page->layout())->addLayout(halves, 1);
  // Stored in `pages` so other code can switch which half is visible.
  pages.panelFA = FrequencyHalf(b, page);
  pages.panelPA = PulseHalf(b, page);
  halves->addWidget(pages.panelFA);
  halves->addWidget(pages.panelPA);
  // The halves have their own page margins from `Page`; zeroing them lines their boxes up with the
  // outer columns.
  for (QWidget* half : {pages.panelFA, pages.panelPA}) half->layout()->setContentsMargins(0, 0, 0, 0);
  return page;
}

QWidget* Status(PageBuilder& b, QWidget* parent) {
  QWidget* page = b.Page(parent, "Panel_Status", 2);
  b.ComboBox(page, "GroupBox_obj42497_ind33", 0, "ComboBox_obj42497_ind33");
  b.ComboBox(page, "GroupBox_obj38351_ind33", 0, "ComboBox_obj38351_ind33");
  b.EndPage();
  return page;
}

QWidget* Einheiten(PageBuilder& b, QWidget* parent) {
  QWidget* page = b.Page(parent, "Panel_Einheiten", 3);
  b.ComboBox(page, "GroupBox_obj42206_ind33", 0, "ComboBox_obj42206_ind33");
  QGroupBox* flowText = b.Box(page, "GroupBox_obj32391_ind33", 0);
  // A text edit limited to 7 characters, starting with the design text "hl / s".
  b.Row(flowText, nullptr, b.Edit(flowText, "Edit_obj32391_ind33", "hl / s", 7));
  b.NumBox(page, "GroupBox_obj32389_ind33", 0, "PBNumEdit_obj32389_ind33", 8, 10);
  b.ComboBox(page, "GroupBox_obj42198_ind33", 1, "ComboBox_obj42198_ind33");
  QGroupBox* volumeText = b.Box(page, "GroupBox_obj32383_ind33", 1);
  b.Row(volumeText, nullptr, b.Edit(volumeText, "Edit_obj32383_ind33", "hl", 7));
  b.NumBox(page, "GroupBox_obj32381_ind33", 1, "PBNumEdit_obj32381_ind33", 8, 10);
  b.Radio(page, "RadioGroup_obj42202_ind33", 2, 1);
  // Built with the page but hidden from the start.
  Hidden(b.ComboBox(page, "GroupBox1", 2, "ComboBox1"));
  b.EndPage();
  return page;
}

QWidget* Chart(PageBuilder& b, QWidget* parent) {
  // A red line series over fixed axes, x 0 to 1000 and y -0.002 to 0.002, with no legend.
  auto* chart = new QChart;
  auto* series = new QLineSeries;
  series->setColor(Qt::red);
  chart->addSeries(series);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setRange(0, 1000);
  y->setRange(-0.002, 0.002);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // The axes are added to the chart before they are attached, since a series can only attach axes
  // its chart already holds.
  series->attachAxis(x);
  series->attachAxis(y);
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  auto* view = b.Make<QChartView>(parent, "RChart1", chart);
  view->setCursor(Qt::CrossCursor);
  return view;
}

// The TLX log file's items; row 0 holds the titles.
QTableWidget* LogGrid(PageBuilder& b, QWidget* page) {
  // A table with 1 row and 5 columns, hidden, with no headers and fixed column widths of 31, 44,
  // 27, 35 and 294 pixels; whole rows are selected.
  auto* grid = Hidden(b.Make<QTableWidget>(page, "StringGrid1", 1, 5));
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->setMinimumSectionSize(1);
  // Rows are 15 pixels high; the small minimum section size lets rows shrink to that height.
  grid->verticalHeader()->setDefaultSectionSize(15);
  const int widths[5] = {31, 44, 27, 35, 294};
  for (int column = 0; column < 5; ++column) grid->setColumnWidth(column, widths[column]);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return grid;
}

QWidget* Oszillograph(PageBuilder& b, QWidget* parent) {
  // No builder columns: the chart column and the side column are added to the row layout by hand
  // at the end.
  QWidget* page = b.Page(parent, "Panel_Oszillograph", 0);
  auto* chartColumn = new QVBoxLayout;
  chartColumn->addWidget(Chart(b, page), 1);
  auto* scroll = b.Make<QScrollBar>(page, "ScrBarRChart", Qt::Horizontal);
  // An empty range means the scroll bar cannot move until other code widens it.
  scroll->setRange(0, 0);
  scroll->setPageStep(100);
  chartColumn->addWidget(scroll);
  auto* side = new QVBoxLayout;
  side->addWidget(b.Make<QPushButton>(page, "BtnStart", b.Caption("BtnStart")));
  auto* stop = b.Make<QPushButton>(page, "BtnStop", b.Caption("BtnStop"));
  // Stop starts disabled, so only Start, and not Stop, is available before any recording.
  stop->setEnabled(false);
  side->addWidget(stop);
  side->addWidget(b.Make<QPushButton>(page, "BtnErase", b.Caption("BtnErase")));
  side->addSpacing(12);
  side->addWidget(b.Make<QLabel>(page, "NumLab1", QStringLiteral("0")));
  side->addWidget(b.Make<QLabel>(page, "NumLab2", QStringLiteral("0.000000 l/s")));
  side->addWidget(b.Label(page, "Label1"));
  side->addWidget(b.Make<QLabel>(page, "Label2", QStringLiteral("0")));
  // Column -1 keeps `Place` from adding the box to a builder column; it goes into the side layout
  // instead.
  QGroupBox* mode = Hidden(b.Box(page, "GroupBox_Graphic", -1));
  for (const char* name : {"RBPan", "RBZoom", "RBZoomPanOff"}) {
    auto* button = b.Make<QRadioButton>(mode, name, b.Caption(name));
    // Only "RBZoomPanOff" starts checked, so the chart starts with neither pan nor zoom.
    button->setChecked(QByteArray(name) == "RBZoomPanOff");
    b.Row(mode, nullptr, button);
  }
  side->addWidget(mode);
  side->addWidget(Hidden(b.Label(page, "Label3")));
  side->addWidget(Hidden(b.Num(page, "PBNumEdit1", 6)));
  side->addWidget(Hidden(b.Label(page, "Label4")));
  side->addWidget(Hidden(b.Num(page, "PBNumEdit2", 6)));
  for (const char* name : {"Label14", "Label15", "Label16", "Label17"}) side->addWidget(Hidden(b.Label(page, name)));
  side->addWidget(LogGrid(b, page));
  side->addWidget(Hidden(b.Make<QScrollBar>(page, "ScrollBar1", Qt::Vertical)));
  side->addStretch(1);
  auto* row = static_cast<QHBoxLayout*>(page->layout());
  // The chart column takes all spare width; the side column keeps its natural width.
  row->addLayout(chartColumn, 1);
  row->addLayout(side);
  return page;
}

QWidget* ADW(PageBuilder& b, QWidget* parent) {
  QWidget* page = b.Page(parent, "Panel_ADW", 0);
  // Thirteen value labels titled StaticText21 to StaticText33.
  ValueRows(b, page, 21,
            {"Label_obj1056_ind13", "Label_obj1062_ind13", "Label_obj1063_ind13", "Label_obj1068_ind13",
             "Label_obj1072_ind13", "Label_obj1073_ind13", "Label_obj1075_ind13", "Label_obj1076_ind13",
             "Label_obj1077_ind13", "Label_obj1078_ind13", "Label_obj1079_ind13", "Label_obj1089_ind13",
             "Label_obj1090_ind13"});
  return page;
}

QWidget* Info(PageBuilder& b, QWidget* parent) {
  QWidget* page = b.Page(parent, "Panel_Info", 2);
  QGroupBox* hours = b.Box(page, "GroupBox_obj32259_ind33", 0);
  // Each pair is a value label name and its title's text name; the loop makes one row per pair.
  const std::pair<const char*, const char*> parts[3] = {{"StaticText_day_obj32259_ind33", "StaticText_day"},
                                                        {"StaticText_hour_obj32259_ind33", "StaticText_hour"},
                                                        {"StaticText_min_obj32259_ind33", "StaticText_min"}};
  for (const auto& [value, title] : parts) {
    // Starts at "0" in bold, right-aligned, with the title label as the unit column beside it.
    QLabel* number = b.Make<QLabel>(hours, value, QStringLiteral("0"));
    QFont bold = number->font();
    bold.setBold(true);
    number->setFont(bold);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    b.Row(hours, nullptr, number, b.Label(hours, title));
  }
  b.EndPage();
  return page;
}

}  // namespace

MainPages MainPages::Build(QWidget* parent, const UiTexts& texts) {
  // One builder serves all pages in turn; each page function starts with `Page`, which resets the
  // builder's columns.
  PageBuilder b(texts);
  MainPages pages;
  // The order of this list matches the `MainPages::Page` enum, so `panels[kFilter]` is the filter
  // page. `AusgangD` also writes `panelFA` and `panelPA` into `pages` while the list is built.
  pages.panels = {Kalibrierdaten(b, parent),
                  Filter(b, parent),
                  Information(b, parent),
                  Hardware(b, parent),
                  AusgangD(b, parent, pages),
                  Status(b, parent),
                  Einheiten(b, parent),
                  Oszillograph(b, parent),
                  ADW(b, parent),
                  Info(b, parent)};
  // The returned struct holds only pointers; the widgets stay alive as children of `parent`.
  return pages;
}

}  // namespace dosiran
