// Test support: a strict XML parse of a page (libxml2, no network, no
// entities beyond XML's own) and XPath look-ups in it, for the report tests.
#ifndef ZX81_TESTS_SUPPORT_XML_H
#define ZX81_TESTS_SUPPORT_XML_H

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>
#include <vector>

namespace zxtest {

// A parsed XML document; ok() is false when the text is not well-formed.
class XmlDoc {
public:
    explicit XmlDoc(const std::string& text) {
        doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.html", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc_) {
            ctx_ = xmlXPathNewContext(doc_);
            xmlXPathRegisterNs(ctx_, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
            xmlXPathRegisterNs(ctx_, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        }
    }
    ~XmlDoc() {
        if (ctx_) xmlXPathFreeContext(ctx_);
        if (doc_) xmlFreeDoc(doc_);
    }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;

    bool ok() const { return doc_ != nullptr; }

    // returns the string values of the nodes that path selects (h: XHTML, s: SVG).
    std::vector<std::string> all(const std::string& path) const {
        std::vector<std::string> values;
        if (!ctx_) return values;
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST path.c_str(), ctx_);
        if (!r) return values;
        if (r->type == XPATH_NODESET && r->nodesetval) {
            for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
                xmlChar* s = xmlNodeGetContent(r->nodesetval->nodeTab[i]);
                values.push_back(s ? reinterpret_cast<const char*>(s) : "");
                xmlFree(s);
            }
        }
        xmlXPathFreeObject(r);
        return values;
    }

    // returns the first value that path selects, empty when none.
    std::string one(const std::string& path) const {
        std::vector<std::string> v = all(path);
        return v.empty() ? std::string() : v[0];
    }

    // returns how many nodes path selects.
    size_t count(const std::string& path) const { return all(path).size(); }

private:
    xmlDocPtr doc_ = nullptr;
    xmlXPathContextPtr ctx_ = nullptr;
};

}  // namespace zxtest

#endif
