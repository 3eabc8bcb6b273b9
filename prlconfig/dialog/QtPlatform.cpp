/*
 * Qt versions of the form's shell pieces: a message box, a folder browser and a web-address
 * opener. The first two are modal children of m_pOwner, and strings cross into Qt as UTF-8.
 */
#include "QtPlatform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

namespace prlconfig {

MsgResult QtMessageBox::show(std::string_view sCaption, std::string_view sText, MsgIcon eIcon, MsgButtons eButtons) {
  QMessageBox box(m_pOwner);
  box.setObjectName("MessageBox");
  box.setWindowTitle(QString::fromUtf8(sCaption.data(), static_cast<qsizetype>(sCaption.size())));
  box.setText(QString::fromStdString(displayText(sText)));
  switch (eIcon) {
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
  }
  switch (eButtons) {
    case MsgButtons::OK: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OKCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  // Any result other than Cancel, Yes or No, Ok included, is reported as OK.
  switch (box.exec()) {
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return MsgResult::OK;
  }
}

// The browser starts at the desktop; cancelling returns an empty string, reported as nullopt, so
// an empty path is never returned as a choice.
std::optional<std::string> QtFolderPicker::pickFolder(std::string_view sTitle) {
  const QString sDesktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QString sPicked = QFileDialog::getExistingDirectory(
      m_pOwner, QString::fromUtf8(sTitle.data(), static_cast<qsizetype>(sTitle.size())), sDesktop,
      QFileDialog::ShowDirsOnly);
  if (sPicked.isEmpty()) return std::nullopt;
  return sPicked.toStdString();
}

void QtShell::openUrl(std::string_view sUrl) {
  // Whether the address could be opened is not checked; the call returns at once.
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(sUrl.data(), static_cast<qsizetype>(sUrl.size()))));
}

}  // namespace prlconfig
