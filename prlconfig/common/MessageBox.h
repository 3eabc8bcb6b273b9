// Every message the tool shows goes through one small interface: a Qt
// message box in the window, standard error when there is no display (the
// command-line installer), a recording fake in tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace prlconfig {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { OK, OKCancel, YesNo };
enum class MsgResult { OK, Cancel, Yes, No };

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // Shows TEXT (lines end with CR LF) under CAPTION and waits for the
  // administrator's answer.
  virtual MsgResult show(std::string_view sCaption, std::string_view sText, MsgIcon eIcon, MsgButtons eButtons) = 0;
};

// Writes "CAPTION: KIND: TEXT" to a stream (standard error by default),
// KIND being "error", "warning", "information" or "question" after the icon
// (nothing for a box without one), line breaks as the platform writes them,
// and answers with the first button, as if the administrator pressed it.
class StreamMessageBox final : public IMessageBox {
 public:
  explicit StreamMessageBox(std::FILE* pStream = stderr) : m_pStream(pStream) {}
  MsgResult show(std::string_view sCaption, std::string_view sText, MsgIcon eIcon, MsgButtons eButtons) override;

 private:
  std::FILE* m_pStream;
};

// TEXT with CR LF turned into LF and trailing line breaks removed, as a
// window or a terminal shows it.
std::string displayText(std::string_view sText);

}  // namespace prlconfig
