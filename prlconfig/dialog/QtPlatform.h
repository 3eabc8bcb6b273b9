// The form's message boxes, folder browser and web addresses through Qt.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ConfigForm.h"

namespace prlconfig {

// A modal QMessageBox owned by the window (or by nothing before it exists).
class QtMessageBox final : public IMessageBox {
 public:
  void setOwner(QWidget* pOwner) { m_pOwner = pOwner; }
  MsgResult show(std::string_view sCaption, std::string_view sText, MsgIcon eIcon, MsgButtons eButtons) override;

 private:
  QPointer<QWidget> m_pOwner;
};

// The folder browser: file-system folders only, nothing preselected.
class QtFolderPicker final : public IFolderPicker {
 public:
  void setOwner(QWidget* pOwner) { m_pOwner = pOwner; }
  std::optional<std::string> pickFolder(std::string_view sTitle) override;

 private:
  QPointer<QWidget> m_pOwner;
};

class QtShell final : public IShell {
 public:
  void openUrl(std::string_view sUrl) override;
};

}  // namespace prlconfig
