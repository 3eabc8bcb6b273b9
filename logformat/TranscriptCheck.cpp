/*
 * Checks one plug-in XML transcript and reports what is wrong with it. It parses the bytes with
 * libxml2, strictly first and in recovering mode only if that fails, then checks the root log
 * element, CR LF line ends, the leading ibm:file and trailing ibm:log elements, and every element
 * between them. It then compares what the file name says about the part (single, start, final or a
 * numbered part) with the part number and completion flag read from the file. Facts found along
 * the way go into the caller's TranscriptSummary, and the problems come back as readable strings,
 * so an empty result means no problem was found. Summary fields are only set when their element is
 * found, so the rest keep the caller's values.
 */
#include "TranscriptCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

#include "XmlLogFormat.h"
#include "XmlNodeName.h"

namespace logformat {
namespace {

// Returns an empty string when the attribute is absent, so a missing value and an empty one look
// the same. libxml's copy is freed here.
std::string attribute(xmlNodePtr p, const char* pName) {
  xmlChar* pValue = xmlGetProp(p, BAD_CAST pName);
  if (!pValue) return {};
  std::string s(reinterpret_cast<const char*>(pValue));
  xmlFree(pValue);
  return s;
}

// Unlike attribute(), this tells a present but empty attribute from a missing one.
bool hasAttribute(xmlNodePtr p, const char* pName) { return xmlHasProp(p, BAD_CAST pName) != nullptr; }

// Only element nodes are kept, so the whitespace and CR LF text between elements does not shift
// positions such as first, last or index 1.
std::vector<xmlNodePtr> elementChildren(xmlNodePtr p) {
  std::vector<xmlNodePtr> v;
  for (xmlNodePtr c = p->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) v.push_back(c);
  return v;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One or more characters, each accepted by IS.
template <typename Is>
bool allOf(std::string_view s, Is is) {
  // An empty string is rejected, so isNumber("") and isUpperHex("") are false.
  if (s.empty()) return false;
  for (char c : s)
    if (!is(c)) return false;
  return true;
}

bool isNumber(std::string_view s) { return allOf(s, isDigit); }
bool isUpperHex(std::string_view s) { return allOf(s, [](char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }); }

// "%Y%m%dT%H%M%S": eight digits, 'T', six digits.
bool isStamp(std::string_view s) {
  // For example, "20261201T093000" passes, while a 14-character stamp or one with a separator
  // other than 'T' at index 8 fails.
  return s.size() == 15 && isNumber(s.substr(0, 8)) && s[8] == 'T' && isNumber(s.substr(9));
}

// 8-4-4-4-12 lower-case hexadecimal digits.
bool isGuid(std::string_view s) {
  // Upper-case hex digits are rejected, as is any hyphen outside positions 8, 13, 18 and 23.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool bHyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (bHyphen ? c != '-' : !(isDigit(c) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool endsWith(std::string_view s, std::string_view sEnd) {
  return s.size() >= sEnd.size() && s.substr(s.size() - sEnd.size()) == sEnd;
}

}  // namespace

std::vector<std::string> checkTranscript(const std::string& sXml, const std::string& sName,
                                         TranscriptSummary& summary) {
  std::vector<std::string> vProblems;
  auto problem = [&](const std::string& s) { vProblems.push_back(s); };

  // Strict first: a transcript the plug-in finished is well-formed. Only a
  // message body with control bytes makes it unclean; such a file is read
  // in recovering mode and the problem reported.
  // HUGE: a transcript may hold a single text of any size the plug-in
  // accepted; libxml2 otherwise refuses text nodes over 10,000,000 bytes.
  const int nFlags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
  xmlDocPtr pDoc = xmlReadMemory(sXml.data(), static_cast<int>(sXml.size()), sName.c_str(), nullptr, nFlags);
  if (!pDoc) {
    problem("not well-formed XML");
    // If even recovering mode cannot parse the file, the only problem reported is the
    // well-formedness one, and the summary stays untouched.
    pDoc = xmlReadMemory(sXml.data(), static_cast<int>(sXml.size()), sName.c_str(), nullptr, nFlags | XML_PARSE_RECOVER);
    if (!pDoc) return vProblems;
  }
  xmlNodePtr pRoot = xmlDocGetRootElement(pDoc);
  if (!pRoot || qualifiedName(pRoot) != "log") {
    problem("the root element is not log in the log namespace");
    xmlFreeDoc(pDoc);
    return vProblems;
  }
  if (attribute(pRoot, "version") != "5") problem("log version is not 5");
  // This fails when there is no CR LF at all or when the first line feed has no CR before it. In
  // "a\nb\r\n", for example, '\n' is at index 1 and CR LF at 3, so the check fails. Only the first
  // line end is checked.
  if (sXml.find("\r\n") == std::string::npos || sXml.find('\n') < sXml.find("\r\n"))
    problem("lines do not end with CR LF");

  const std::vector<xmlNodePtr> vChildren = elementChildren(pRoot);
  if (vChildren.empty() || qualifiedName(vChildren.front()) != "ibm:file") {
    problem("the first element is not ibm:file");
  } else {
    xmlNodePtr pFile = vChildren.front();
    summary.sGuid = attribute(pFile, "guid");
    if (!isGuid(summary.sGuid))
      problem("ibm:file guid '" + summary.sGuid + "' is not a GUID");
    const std::string sPart = attribute(pFile, "part");
    // A missing, empty or signed part value fails here and leaves summary.nPart as the caller set
    // it.
    if (!isNumber(sPart))
      problem("ibm:file part '" + sPart + "' is not a number");
    else
      summary.nPart = std::stoi(sPart);
    summary.bFileTransfer = hasAttribute(pFile, "session");
  }
  if (vChildren.empty() || qualifiedName(vChildren.back()) != "ibm:log") {
    problem("the last element is not the ibm:log completion");
  } else {
    const std::string sComplete = attribute(vChildren.back(), "complete");
    if (sComplete != "true" && sComplete != "false") problem("ibm:log complete is '" + sComplete + "'");
    // Any value other than "true" counts as not complete, including one just reported as bad.
    summary.bComplete = sComplete == "true";
  }

  // The loop skips the first and last children, which were checked above. With fewer than three
  // children it does nothing.
  for (std::size_t i = 1; i + 1 < vChildren.size(); ++i) {
    xmlNodePtr p = vChildren[i];
    const std::string sElement = qualifiedName(p);
    if (sElement == "ibm:crypto") {
      summary.bEncrypted = true;
      // ibm:crypto is only allowed at index 1, directly after ibm:file.
      if (i != 1) problem("ibm:crypto is not right after ibm:file");
      if (!isUpperHex(attribute(p, "key"))) problem("ibm:crypto key is not hexadecimal");
    } else if (sElement == "ibm:state") {
      ++summary.nStates;
      const std::string sEvent = attribute(p, "event");
      if (sEvent != "joined" && sEvent != "left") problem("ibm:state event '" + sEvent + "'");
      if (!isStamp(attribute(p, "date"))) problem("ibm:state date '" + attribute(p, "date") + "'");
      if (!hasAttribute(p, "un") || !hasAttribute(p, "entity")) problem("ibm:state without un or entity");
    } else if (sElement == "ibm:im") {
      ++summary.nMessages;
      if (!isStamp(attribute(p, "date"))) problem("ibm:im date '" + attribute(p, "date") + "'");
      std::vector<std::string> vNames;
      for (xmlNodePtr c : elementChildren(p)) vNames.push_back(qualifiedName(c));
      // The children must match exactly and in order: from, to, then either txt or filetransfer.
      const bool bChat = vNames == std::vector<std::string>{"from", "to", "txt"};
      const bool bTransfer = vNames == std::vector<std::string>{"from", "to", "filetransfer"};
      if (!bChat && !bTransfer) problem("ibm:im does not hold from, to and txt (or filetransfer)");
    } else if (sElement == "ibm:image") {
      ++summary.nImages;
      const std::string sFile = attribute(p, "file");
      if (sFile.find('/') != std::string::npos) problem("ibm:image file '" + sFile + "' names a folder");
      if (!isNumber(attribute(p, "size"))) problem("ibm:image size is not a number");
    } else {
      problem("unexpected element " + sElement);
    }
  }
  xmlFreeDoc(pDoc);

  // What the name says of the part.
  // "_single.xml", "_final.xml", "_start.xml" or "_part" + three or more digits + ".xml".
  std::string_view sKind;
  std::string_view sNumber;
  if (endsWith(sName, ".xml")) {
    // The stem is the name without ".xml". For example, prl5_<guid>_part004.xml gives
    // prl5_<guid>_part004.
    const std::string_view sStem = std::string_view(sName).substr(0, sName.size() - 4);
    for (std::string_view sWord : {"single", "final", "start"})
      if (endsWith(sStem, "_" + std::string(sWord))) sKind = sWord;
    const std::size_t nPart = sStem.rfind("_part");
    // At least three digits must follow "_part", so "_part004" is a part numbered "004", while
    // "_part12" matches no kind and gets no name check.
    if (sKind.empty() && nPart != std::string_view::npos && sStem.size() - (nPart + 5) >= 3 &&
        isNumber(sStem.substr(nPart + 5))) {
      sKind = "part";
      sNumber = sStem.substr(nPart + 5);
    }
  }
  if (!sKind.empty()) {
    const bool bLast = sKind == "single" || sKind == "final";
    const std::string sKindText(sKind == "part" ? "part" + std::string(sNumber) : std::string(sKind));
    // Single and final files must be complete, while start and numbered parts must not be.
    if (bLast != summary.bComplete) problem("a " + sKindText + " part must " + (bLast ? "" : "not ") + "be complete");
    if (sKind == "single" && summary.nPart != 0) problem("a single part must be part 0");
    if (sKind == "start" && summary.nPart != 0) problem("a start part must be part 0");
    if (sKind == "final" && summary.nPart < 1) problem("a final part must follow other parts");
    // Leading zeros are ignored, so "004" matches part 4.
    if (!sNumber.empty() && std::stoi(std::string(sNumber)) != summary.nPart)
      problem("the name says part " + std::string(sNumber) + ", the file says " + std::to_string(summary.nPart));
  } else if (endsWith(sName, "_file.xml") && !summary.bFileTransfer) {
    problem("a file-transfer log without a session number");
  }
  return vProblems;
}

}  // namespace logformat
