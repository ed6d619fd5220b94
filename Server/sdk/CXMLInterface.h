// CXMLInterface: XML files below the mod directory, reached with
// CServerInterface::GetXMLInterface. Paths are relative to the mod directory
// and may not leave it (no "..", no absolute path, no link that leads out).
// Text is UTF-8. A file object owns its nodes: node pointers stay valid until
// the node is deleted or the file is closed.
//
//     CXMLInterface* pXML = static_cast<CXMLInterface*>(pServer->GetXMLInterface());
//     char szError[256];
//     CXMLFile* pFile = pXML->LoadFile("kvxserver.conf", szError, sizeof(szError));
//     CXMLNode* pPort = pFile ? pFile->GetRootNode()->FindChild("serverport", 0) : nullptr;
//     ...
//     pXML->CloseFile(pFile);
//
// The slot order of each class is the binary contract with separately built
// mods: never reorder, insert or remove an operation; new ones go at the end.
#pragma once

class CXMLNode
{
public:
    // Slot 1: the element's name.
    virtual const char* GetName() = 0;
    // Slot 2: the element's own text (its first text or CDATA child), "" if none.
    virtual const char* GetText() = 0;
    // Slot 3: replaces the element's own text.
    virtual bool        SetText(const char* szText) = 0;
    // Slot 4: number of child elements.
    virtual int         GetChildCount() = 0;
    // Slot 5: the child element at iIndex, null when out of range.
    virtual CXMLNode*   GetChild(int iIndex) = 0;
    // Slot 6: the child element named szName after skipping iSkip such
    // children, null when there is none.
    virtual CXMLNode*   FindChild(const char* szName, int iSkip) = 0;
    // Slot 7: a new last child element.
    virtual CXMLNode*   CreateChild(const char* szName) = 0;
    // Slot 8: removes a child element and everything below it; its node
    // pointers become invalid. False when pChild is not a child of this node.
    virtual bool        DeleteChild(CXMLNode* pChild) = 0;
    // Slot 9: number of attributes.
    virtual int         GetAttributeCount() = 0;
    // Slot 10: name of the attribute at iIndex, null when out of range.
    virtual const char* GetAttributeName(int iIndex) = 0;
    // Slot 11: value of the attribute szName, null when it is missing.
    virtual const char* GetAttributeValue(const char* szName) = 0;
    // Slot 12: sets or adds the attribute.
    virtual bool        SetAttribute(const char* szName, const char* szValue) = 0;
    // Slot 13: false when there was no such attribute.
    virtual bool        RemoveAttribute(const char* szName) = 0;
    // Slot 14: the line of the file the element starts on, 0 for an element
    // created since loading.
    virtual int         GetLine() = 0;

protected:
    ~CXMLNode() = default;
};

class CXMLFile
{
public:
    // Slot 1: the path as given, relative to the mod directory.
    virtual const char* GetPath() = 0;
    // Slot 2: the document element, null for a file without one.
    virtual CXMLNode*   GetRootNode() = 0;
    // Slot 3: replaces the document's content by a new document element.
    virtual CXMLNode*   CreateRootNode(const char* szName) = 0;
    // Slot 4: writes the document back to its path; false with the reason in
    // szError.
    virtual bool        Save(char* szError, int iErrorSize) = 0;

protected:
    ~CXMLFile() = default;
};

class CXMLInterface
{
public:
    // Slot 1: parses szPath. Null on failure with a one-line reason in
    // szError; a malformed file names its line: "kvxserver.conf:7: ...".
    virtual CXMLFile*   LoadFile(const char* szPath, char* szError, int iErrorSize) = 0;
    // Slot 2: a new empty document for szPath, written only by Save. The path
    // is checked as for loading; the file need not exist yet.
    virtual CXMLFile*   CreateFile(const char* szPath, char* szError, int iErrorSize) = 0;
    // Slot 3: frees the file and its nodes; null is ignored.
    virtual void        CloseFile(CXMLFile* pFile) = 0;
    // Slot 4: the mod directory the module was given.
    virtual const char* GetModDirectory() = 0;

protected:
    // The module owns the object; a mod never deletes it.
    ~CXMLInterface() = default;
};
