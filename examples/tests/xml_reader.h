#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    int depth;  // 0 for the root
};

struct XmlDocument {
    std::string error;                 // empty when the text is well-formed
    std::vector<XmlElement> elements;  // in document order
};

// A strict reader for the XML that programs write: an optional declaration,
// one root element, nested elements with quoted, unique attributes, text
// without bare '<' or '&', comments. No DTDs, no CDATA.
XmlDocument readXml(const std::string& text);

}  // namespace testing_support
