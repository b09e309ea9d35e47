// The picture checks rest on this reader; it must reject what a broken writer
// produces, or they would pass on a broken picture.
#include "xml_reader.h"

#include <gtest/gtest.h>

namespace {

using testing_support::readXml;

TEST(XmlReader, AcceptsWellFormedText) {
    const auto doc = readXml(
        "<?xml version=\"1.0\"?>\n<svg a=\"1\" b='2'>\n<!-- note -->\n<g><rect id=\"x\"/>"
        "<text>a &amp; b</text></g>\n</svg>\n");
    ASSERT_EQ(doc.error, "");
    ASSERT_EQ(doc.elements.size(), 4u);
    EXPECT_EQ(doc.elements[2].name, "rect");
    EXPECT_EQ(doc.elements[2].depth, 2);
    EXPECT_EQ(doc.elements[0].attributes.at("b"), "2");
}

TEST(XmlReader, RejectsBrokenText) {
    const char* const cases[] = {
        "<svg><g></g>",                        // cut off before the end
        "<svg><g></svg>",                      // end tag of the wrong element
        "<svg><rect x=1/></svg>",              // unquoted attribute
        "<svg><rect x=\"1\" x=\"2\"/></svg>",  // attribute twice
        "<svg/><svg/>",                        // two roots
        "<svg>a & b</svg>",                    // bare ampersand
        "<svg><rect x=\"1\"y=\"2\"/></svg>",   // attributes run together
        "<svg><rect x=\"a<b\"/></svg>",        // '<' inside an attribute
        "text<svg/>",                          // text before the root
        "",                                    // nothing at all
    };
    for (const char* text : cases) EXPECT_NE(readXml(text).error, "") << text;
}

}  // namespace
