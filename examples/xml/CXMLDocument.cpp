/*
 * Parses XML text with pugixml, lets callers read and edit its elements through CXMLNodeImpl
 * objects, and writes the tree back as UTF-8. Methods that return an element go through Wrap,
 * which keeps one object per element in m_Nodes under pugixml's internal node pointer. An entry
 * must therefore go before pugixml frees its element, as DeleteChild and CreateRootNode take care
 * to do. Parse leaves m_Nodes alone, so it belongs before the first Wrap. Names, texts and values
 * are returned as pointers into the pugixml tree, and an edit or deletion can end their life.
 */
#include "CXMLDocument.h"

#include "ConfinedPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    void CopyError(const std::string& strError, char* szError, int iErrorSize)
    {
        if (szError && iErrorSize > 0)
            snprintf(szError, static_cast<size_t>(iErrorSize), "%s", strError.c_str());
    }

    // pugixml delivers the output in pieces, which are joined here, so Save has the complete text
    // before it opens and truncates the file.
    class CStringWriter final : public pugi::xml_writer
    {
    public:
        void write(const void* pData, size_t uiSize) override { m_strText.append(static_cast<const char*>(pData), uiSize); }
        std::string m_strText;
    };

    // pugixml also lists text and CDATA as children, so the counts and indexes given to callers
    // have to pass this test.
    bool IsElement(pugi::xml_node node) { return node.type() == pugi::node_element; }

    // The offset of the first character reference to U+0000 ("&#0;",
    // "&#x00;" ...) in markup or text, or npos. The parser would decode it to
    // a zero byte, which silently ends the text or attribute value there.
    // Comments, CDATA sections and processing instructions hold no
    // references and are passed over.
    size_t FindZeroCharacterReference(const std::string& strContent)
    {
        struct SSkip
        {
            const char* szOpen;
            const char* szClose;
        };
        const SSkip skips[] = { { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" } };
        for (size_t i = 0; i < strContent.size(); ++i)
        {
            if (strContent[i] == '<')
                for (const SSkip& skip : skips)
                    if (strContent.compare(i, strlen(skip.szOpen), skip.szOpen) == 0)
                    {
                        // The search starts behind the opening mark, so the dashes in "<!-->" are
                        // not taken for the closing one.
                        const size_t uiClose = strContent.find(skip.szClose, i + strlen(skip.szOpen));
                        if (uiClose == std::string::npos)
                            return std::string::npos;   // the parser reports the open construct
                        // This leaves i on the closing '>', which fails the '&' test below, and
                        // the loop's increment then moves past it.
                        i = uiClose + strlen(skip.szClose) - 1;
                        break;
                    }
            if (strContent[i] != '&' || strContent.compare(i, 2, "&#") != 0)
                continue;
            size_t uiDigit = i + 2;
            if (uiDigit < strContent.size() && (strContent[uiDigit] == 'x' || strContent[uiDigit] == 'X'))
                ++uiDigit;
            // At least one digit is required, and all of them must be zeros up to the ';'. So
            // "&#00;" and "&#x0;" match, while "&#;" has no digit and "&#10;" stops at the 1.
            const size_t uiFirst = uiDigit;
            while (uiDigit < strContent.size() && strContent[uiDigit] == '0')
                ++uiDigit;
            if (uiDigit > uiFirst && uiDigit < strContent.size() && strContent[uiDigit] == ';')
                return i;
        }
        return std::string::npos;
    }
}

const char* CXMLNodeImpl::GetName()
{
    return m_Node.name();
}

const char* CXMLNodeImpl::GetText()
{
    // Only the first text or CDATA child counts: "<a>one<b/>two</a>" gives "one". Without any, the
    // result is an empty string, not null.
    return m_Node.child_value();
}

bool CXMLNodeImpl::SetText(const char* szText)
{
    // This replaces the first text child or adds one if there is none; child elements stay as they
    // are.
    return m_Node.text().set(szText ? szText : "");
}

int CXMLNodeImpl::GetChildCount()
{
    int iCount = 0;
    for (pugi::xml_node child : m_Node.children())
        iCount += IsElement(child);
    return iCount;
}

CXMLNode* CXMLNodeImpl::GetChild(int iIndex)
{
    if (iIndex < 0)
        return nullptr;
    for (pugi::xml_node child : m_Node.children())
        if (IsElement(child) && iIndex-- == 0)
            return m_Document.Wrap(child);
    return nullptr;
}

// iSkip is the number of earlier elements of that name to pass over, so 0 finds the first.
CXMLNode* CXMLNodeImpl::FindChild(const char* szName, int iSkip)
{
    if (!szName || iSkip < 0)
        return nullptr;
    for (pugi::xml_node child : m_Node.children(szName))
        if (IsElement(child) && iSkip-- == 0)
            return m_Document.Wrap(child);
    return nullptr;
}

CXMLNode* CXMLNodeImpl::CreateChild(const char* szName)
{
    if (!szName || !*szName)
        return nullptr;
    return m_Document.Wrap(m_Node.append_child(szName));
}

bool CXMLNodeImpl::DeleteChild(CXMLNode* pChild)
{
    if (!pChild)
        return false;
    // Only our own node objects can be children; compare the elements, not
    // the object types, so a foreign pointer is never cast.
    for (pugi::xml_node child : m_Node.children())
    {
        if (!IsElement(child) || m_Document.FindWrapper(child) != pChild)
            continue;
        // The node objects go first, because Forget walks the subtree that remove_child frees.
        // From here on pChild and the node pointers below it are invalid.
        m_Document.Forget(child);
        return m_Node.remove_child(child);
    }
    return false;
}

int CXMLNodeImpl::GetAttributeCount()
{
    int iCount = 0;
    for (pugi::xml_attribute attribute = m_Node.first_attribute(); attribute; attribute = attribute.next_attribute())
        ++iCount;
    return iCount;
}

const char* CXMLNodeImpl::GetAttributeName(int iIndex)
{
    if (iIndex < 0)
        return nullptr;
    for (pugi::xml_attribute attribute = m_Node.first_attribute(); attribute; attribute = attribute.next_attribute())
        if (iIndex-- == 0)
            return attribute.name();
    return nullptr;
}

const char* CXMLNodeImpl::GetAttributeValue(const char* szName)
{
    if (!szName)
        return nullptr;
    pugi::xml_attribute attribute = m_Node.attribute(szName);
    // Null means that the attribute is missing; one that is present but empty gives an empty
    // string.
    return attribute ? attribute.value() : nullptr;
}

bool CXMLNodeImpl::SetAttribute(const char* szName, const char* szValue)
{
    if (!szName || !*szName)
        return false;
    // An existing attribute is reused, so setting a name twice changes its value and does not add
    // a duplicate.
    pugi::xml_attribute attribute = m_Node.attribute(szName);
    if (!attribute)
        attribute = m_Node.append_attribute(szName);
    return attribute && attribute.set_value(szValue ? szValue : "");
}

bool CXMLNodeImpl::RemoveAttribute(const char* szName)
{
    return szName && m_Node.remove_attribute(szName);
}

int CXMLNodeImpl::GetLine()
{
    return m_Document.LineOfOffset(m_Node.offset_debug());
}

CXMLDocument::CXMLDocument(const std::string& strPath, const std::string& strModDirectory)
    : m_strPath(strPath), m_strModDirectory(strModDirectory)
{
}

bool CXMLDocument::Parse(const std::string& strContent, std::string& strError)
{
    m_LineStarts.assign(1, 0);
    for (size_t i = 0; i < strContent.size(); ++i)
        if (strContent[i] == '\n')
            m_LineStarts.push_back(i + 1);

    const size_t uiZeroReference = FindZeroCharacterReference(strContent);
    if (uiZeroReference != std::string::npos)
    {
        strError = m_strPath + ":" + std::to_string(LineOfOffset(static_cast<ptrdiff_t>(uiZeroReference))) +
                   ": a reference to character 0 (&#0;) is not allowed";
        m_LineStarts.clear();
        return false;
    }

    // load_buffer works on its own copy, so strContent need not outlive the call. Naming the
    // encoding turns off pugixml's detection.
    const pugi::xml_parse_result result = m_Document.load_buffer(strContent.data(), strContent.size(), pugi::parse_default, pugi::encoding_utf8);
    if (result)
    {
        // The parser takes several top-level elements; a document has one.
        int iElements = 0;
        for (pugi::xml_node child : m_Document.children())
            if (IsElement(child) && ++iElements == 2)
            {
                strError = m_strPath + ":" + std::to_string(std::max(1, LineOfOffset(child.offset_debug()))) +
                           ": a second document element <" + child.name() + ">";
                m_Document.reset();
                m_LineStarts.clear();
                return false;
            }
        return true;
    }
    strError = m_strPath + ":" + std::to_string(std::max(1, LineOfOffset(result.offset))) + ": " + result.description();
    // pugixml keeps what it parsed before an error, so the partial tree is dropped here. The
    // message comes first, as it needs m_LineStarts.
    m_Document.reset();
    m_LineStarts.clear();
    return false;
}

const char* CXMLDocument::GetPath()
{
    return m_strPath.c_str();
}

CXMLNode* CXMLDocument::GetRootNode()
{
    // A document without a root, such as a newly created one, gives null until CreateRootNode is
    // called.
    return Wrap(m_Document.document_element());
}

CXMLNode* CXMLDocument::CreateRootNode(const char* szName)
{
    if (!szName || !*szName)
        return nullptr;
    // Every node pointer handed out so far becomes invalid. The objects are dropped before reset
    // frees the elements they refer to, and the old line table would not fit the new tree.
    m_Nodes.clear();
    m_LineStarts.clear();
    m_Document.reset();
    return Wrap(m_Document.append_child(szName));
}

bool CXMLDocument::Save(char* szError, int iErrorSize)
{
    std::string strResolved, strError;
    if (!ResolveConfinedPath(m_strModDirectory, m_strPath.c_str(), true, strResolved, strError))
    {
        CopyError(strError, szError, iErrorSize);
        return false;
    }
    CStringWriter writer;
    m_Document.save(writer, "    ", pugi::format_default, pugi::encoding_utf8);

    // No link is followed in the last place: a link planted there since the
    // check cannot redirect the write.
    const int iFile = open(strResolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (iFile < 0)
    {
        CopyError(m_strPath + ": " + strerror(errno), szError, iErrorSize);
        return false;
    }
    size_t uiDone = 0;
    while (uiDone < writer.m_strText.size())
    {
        // write may take only part of the data, so each pass continues at uiDone.
        const ssize_t iWritten = write(iFile, writer.m_strText.data() + uiDone, writer.m_strText.size() - uiDone);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            break;
        uiDone += static_cast<size_t>(iWritten);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    const bool bClosed = close(iFile) == 0;
    if (uiDone != writer.m_strText.size() || !bClosed)
    {
        CopyError(m_strPath + ": writing failed", szError, iErrorSize);
        return false;
    }
    return true;
}

CXMLNodeImpl* CXMLDocument::Wrap(pugi::xml_node node)
{
    if (!node)
        return nullptr;
    // The first visit inserts an empty pointer, which is filled below. The map holds unique
    // pointers, so its growth does not move node objects already handed out.
    std::unique_ptr<CXMLNodeImpl>& pNode = m_Nodes[node.internal_object()];
    if (!pNode)
        pNode = std::make_unique<CXMLNodeImpl>(*this, node);
    return pNode.get();
}

// Unlike Wrap, this adds no entry, so DeleteChild can compare siblings without creating objects
// for them.
CXMLNodeImpl* CXMLDocument::FindWrapper(pugi::xml_node node) const
{
    const auto it = m_Nodes.find(node.internal_object());
    return it == m_Nodes.end() ? nullptr : it->second.get();
}

void CXMLDocument::Forget(pugi::xml_node node)
{
    // A loop, not recursion: a deeply nested file must not exhaust the stack.
    std::vector<pugi::xml_node> pending = { node };
    while (!pending.empty())
    {
        const pugi::xml_node current = pending.back();
        pending.pop_back();
        // Nodes that were never wrapped, such as text, have no entry, and erasing them does
        // nothing.
        m_Nodes.erase(current.internal_object());
        for (pugi::xml_node child : current.children())
            pending.push_back(child);
    }
}

int CXMLDocument::LineOfOffset(ptrdiff_t iOffset) const
{
    if (iOffset < 0 || m_LineStarts.empty())
        return 0;
    const auto it = std::upper_bound(m_LineStarts.begin(), m_LineStarts.end(), static_cast<size_t>(iOffset));
    return static_cast<int>(it - m_LineStarts.begin());
}
