/*
 * Parses XML with network access off and error and warning reports silenced; a failed parse leaves
 * a null document, which counts as not well-formed and has no root.
 */
#include "XmlDoc.h"

namespace testsupport {

XmlDoc::XmlDoc(const std::string& sXml)
    : m_pDoc(xmlReadMemory(sXml.data(), static_cast<int>(sXml.size()), "test.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE)) {}

XmlDoc::~XmlDoc() { xmlFreeDoc(m_pDoc); }

xmlNodePtr XmlDoc::root() const { return m_pDoc ? xmlDocGetRootElement(m_pDoc) : nullptr; }

bool isWellFormedXml(const std::string& sXml) { return XmlDoc(sXml).wellFormed(); }

std::string attributeOf(xmlNodePtr p, const char* pName) {
  // xmlGetProp returns a copy that must be freed with xmlFree.
  xmlChar* pValue = xmlGetProp(p, reinterpret_cast<const xmlChar*>(pName));
  std::string s = pValue ? reinterpret_cast<const char*>(pValue) : "";
  xmlFree(pValue);
  return s;
}

}  // namespace testsupport
