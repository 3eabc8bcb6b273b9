// The name of an element of a log document as the format writes it
// (internal to the reader library).
#pragma once

#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "XmlLogFormat.h"

namespace logformat {

// "ibm:state" for an element in the ibm namespace, "log" for one in the
// default namespace, "?:name" for anything else.
inline std::string qualifiedName(xmlNodePtr p) {
  const char* pUri = p->ns ? reinterpret_cast<const char*>(p->ns->href) : "";
  const std::string sName = reinterpret_cast<const char*>(p->name);
  if (std::strcmp(pUri, kXmlIbmNamespace) == 0) return "ibm:" + sName;
  if (std::strcmp(pUri, kXmlNamespace) == 0) return sName;
  return "?:" + sName;
}

}  // namespace logformat
