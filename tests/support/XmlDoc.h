// XML read back in tests, strictly: a file that needs recovery is not
// well-formed.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace testsupport {

// A parsed document, freed with the object.
class XmlDoc {
 public:
  explicit XmlDoc(const std::string& sXml);
  ~XmlDoc();
  XmlDoc(const XmlDoc&) = delete;
  XmlDoc& operator=(const XmlDoc&) = delete;

  bool wellFormed() const { return m_pDoc != nullptr; }
  // The root element, or null when the text was not well-formed.
  xmlNodePtr root() const;

 private:
  xmlDocPtr m_pDoc;
};

bool isWellFormedXml(const std::string& sXml);

// The value of attribute NAME of P ("" when absent).
std::string attributeOf(xmlNodePtr p, const char* pName);

}  // namespace testsupport
