// The settings window: Qt widgets bound to a ConfigForm. Each widget
// carries the form's control name as its object name; every action of the
// administrator goes to the form as an event, and the widgets then show the
// form's control states again. The window keeps no state of its own.
#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <optional>
#include <string>

#include "ConfigForm.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

namespace prlconfig {

class ConfigWindow final : public QDialog, public IFormView {
 public:
  // FORM must have been loaded (Form_Load returned true) and outlive the window.
  explicit ConfigWindow(ConfigForm& form, QWidget* pParent = nullptr);
  ~ConfigWindow() override;

  // Shows the window centred on its screen.
  void showCentred();
  // The widget of a control (nullptr for the menu entries).
  QWidget* widget(Ctl c) const { return m_aWidgets[static_cast<int>(c)]; }
  QTimer* serviceTimer() const { return m_pTimer; }

  // IFormView
  void controlsChanged() override;
  void focusControl(Ctl c) override;
  void closeForm() override;

 protected:
  void reject() override;  // Esc and the close box: Cancel
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

 private:
  void build();
  QLabel* label(Ctl c, QWidget* pBuddy = nullptr);
  QCheckBox* checkBox(Ctl c);
  QLineEdit* lineEdit(Ctl c);
  QComboBox* comboBox(Ctl c);
  QPushButton* button(Ctl c);
  QToolButton* browseButton(Ctl c);
  void remember(Ctl c, QWidget* pWidget);

  ConfigForm& m_rForm;
  std::array<QWidget*, kControlCount> m_aWidgets{};
  std::array<QAction*, kControlCount> m_aActions{};
  QMenu* m_pHelpMenu = nullptr;
  QTimer* m_pTimer = nullptr;
  bool m_bSyncing = false;
  bool m_bClosing = false;
};

}  // namespace prlconfig
