/*
 * Formats the tool's messages for a console or log stream instead of a window. displayText
 * normalises the text that every message carries, and StreamMessageBox::show prefixes it with the
 * caption and the icon's kind, writes it as one line and answers at once without waiting for
 * input.
 */
#include "MessageBox.h"

namespace prlconfig {

std::string displayText(std::string_view sText) {
  std::string s;
  // Drops only a CR that is directly followed by LF, so a lone CR is kept: "a\r\nb\r\n" becomes
  // "a\nb\n", and the loop below then trims it to "a\nb".
  for (std::size_t i = 0; i < sText.size(); ++i)
    if (!(sText[i] == '\r' && i + 1 < sText.size() && sText[i + 1] == '\n')) s += sText[i];
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

MsgResult StreamMessageBox::show(std::string_view sCaption, std::string_view sText, MsgIcon eIcon,
                                 MsgButtons eButtons) {
  // The icon's kind leads the text; a box without an icon is a plain message.
  const char* pKind = eIcon == MsgIcon::Critical      ? "error: "
                      : eIcon == MsgIcon::Exclamation ? "warning: "
                      : eIcon == MsgIcon::Information ? "information: "
                      : eIcon == MsgIcon::Question    ? "question: "
                                                      : "";
  std::fprintf(m_pStream, "%.*s: %s%s\n", static_cast<int>(sCaption.size()), sCaption.data(), pKind,
               displayText(sText).c_str());
  // Flushing makes each message appear at once, even on a buffered stream.
  std::fflush(m_pStream);
  // OKCancel answers OK and YesNo answers Yes, so callers go on as if the first button was
  // pressed.
  return eButtons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::OK;
}

}  // namespace prlconfig
