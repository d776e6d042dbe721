// MainPages: the ten page panels of the main window with every control,
// named as the device's parameters name them (PBNumEdit_obj33131_ind33 is
// object 33131, sub number 33). Captions and item lists are filled in the
// design language (English) from the text table; the language dispatcher
// translates them later. Every panel starts hidden; controls start with the
// values and items of the form design.
//
// The panels and their controls are children of `parent` (Qt owns them).
// GUI thread only.
#pragma once

#include <array>

class QWidget;

namespace dosiran {

class UiTexts;

struct MainPages {
  enum Page {
    kKalibrierdaten,
    kFilter,
    kInformation,
    kHardware,
    kAusgangD,
    kStatus,
    kEinheiten,
    kOszillograph,
    kADW,
    kInfo,
    kPageCount
  };

  // Builds the panels into `parent`, stacked in one place.
  static MainPages Build(QWidget* parent, const UiTexts& texts);

  std::array<QWidget*, kPageCount> panels{};
  QWidget* panelFA = nullptr;
  QWidget* panelPA = nullptr;
};

}  // namespace dosiran
