// One XML file of the XML module: a pugixml document with the CXMLFile and
// CXMLNode faces the mod sees. The file object owns one node object per
// element that the mod has reached, created on first use, so a node pointer
// stays the same for the same element until the element is deleted.
#pragma once

#include "CXMLInterface.h"

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <vector>

class CXMLDocument;

class CXMLNodeImpl final : public CXMLNode
{
public:
    CXMLNodeImpl(CXMLDocument& document, pugi::xml_node node) : m_Document(document), m_Node(node) {}

    const char* GetName() override;
    const char* GetText() override;
    bool        SetText(const char* szText) override;
    int         GetChildCount() override;
    CXMLNode*   GetChild(int iIndex) override;
    CXMLNode*   FindChild(const char* szName, int iSkip) override;
    CXMLNode*   CreateChild(const char* szName) override;
    bool        DeleteChild(CXMLNode* pChild) override;
    int         GetAttributeCount() override;
    const char* GetAttributeName(int iIndex) override;
    const char* GetAttributeValue(const char* szName) override;
    bool        SetAttribute(const char* szName, const char* szValue) override;
    bool        RemoveAttribute(const char* szName) override;
    int         GetLine() override;

    pugi::xml_node GetPugiNode() const { return m_Node; }

private:
    CXMLDocument&  m_Document;
    pugi::xml_node m_Node;
};

class CXMLDocument final : public CXMLFile
{
public:
    // strPath is what the mod gave; strModDirectory the real mod directory,
    // against which the path is checked again at every save.
    CXMLDocument(const std::string& strPath, const std::string& strModDirectory);
    CXMLDocument(const CXMLDocument&) = delete;
    CXMLDocument& operator=(const CXMLDocument&) = delete;

    // Parses strContent; false with "<path>:<line>: <reason>" in strError.
    bool Parse(const std::string& strContent, std::string& strError);

    const char* GetPath() override;
    CXMLNode*   GetRootNode() override;
    CXMLNode*   CreateRootNode(const char* szName) override;
    bool        Save(char* szError, int iErrorSize) override;

    // The node object of an element, made on first use; null for a null node.
    CXMLNodeImpl* Wrap(pugi::xml_node node);
    // The node object of an element if one was made, else null.
    CXMLNodeImpl* FindWrapper(pugi::xml_node node) const;
    // Drops the node objects of an element and everything below it.
    void          Forget(pugi::xml_node node);
    // Line of a byte offset into the parsed text, 0 when unknown.
    int           LineOfOffset(ptrdiff_t iOffset) const;

private:
    std::string         m_strPath;
    std::string         m_strModDirectory;
    pugi::xml_document  m_Document;
    std::vector<size_t> m_LineStarts;   // offsets at which the lines of the parsed text begin
    std::unordered_map<pugi::xml_node_struct*, std::unique_ptr<CXMLNodeImpl>> m_Nodes;
};
