/*
 * Takes each request the loopback server has read in full, splits its multipart body into parts,
 * decides the answer from what the test has set, and records both. Answer() runs on the server's
 * thread while the test's thread changes settings and reads the records, so m_Mutex guards that
 * shared state. Requests start to arrive once Listen() has been called; the settings can be
 * changed before or after that.
 */
#include "CCrashCollectorStandIn.h"

#include <cstdio>
#include <strings.h>

namespace
{
    // The value of a parameter in a header value: name="x" or name=x.
    std::string Parameter(const std::string& strValue, const std::string& strName)
    {
        // The name can also be the tail of a longer one: in form-data; filename="a"; name="b" the
        // first "name=" found lies inside "filename=". It follows an 'e', not a space or
        // semicolon, so the search goes on to the real one.
        for (size_t uiAt = 0; (uiAt = strValue.find(strName + "=", uiAt)) != std::string::npos; uiAt += strName.size())
        {
            if (uiAt > 0 && strValue[uiAt - 1] != ' ' && strValue[uiAt - 1] != ';')
                continue;
            size_t uiStart = uiAt + strName.size() + 1;
            // Without a closing quote the length computed here is huge, and substr cuts it to the
            // rest of the value.
            if (uiStart < strValue.size() && strValue[uiStart] == '"')
                return strValue.substr(uiStart + 1, strValue.find('"', uiStart + 1) - uiStart - 1);
            return strValue.substr(uiStart, strValue.find(';', uiStart) - uiStart);
        }
        return "";
    }

    std::string PartHeader(const std::string& strHead, const char* szName)
    {
        // Header() finds a name only after a line break. In a request the request line comes
        // first, but a part's head begins directly with a header, so a break is put before it.
        SHttpRequest head;
        head.strHead = "\r\n" + strHead;
        return head.Header(szName);
    }
}

// On false, parts and names keep what was read before the body turned out not to be whole.
bool ParseMultipart(const std::string& strContentType, const std::string& strBody, std::map<std::string, CCrashCollectorStandIn::SPart>& parts,
                    std::vector<std::string>& names)
{
    // Only the 19 characters of the type itself are compared, since the boundary parameter follows
    // them.
    if (strncasecmp(strContentType.c_str(), "multipart/form-data", 19) != 0)
        return false;
    const std::string strBoundary = Parameter(strContentType, "boundary");
    if (strBoundary.empty())
        return false;
    const std::string strDelimiter = "--" + strBoundary;
    // The body has to begin with the delimiter; text before the first part is not accepted.
    if (strBody.compare(0, strDelimiter.size() + 2, strDelimiter + "\r\n") != 0)
        return false;
    size_t uiAt = strDelimiter.size() + 2;
    for (;;)
    {
        const size_t uiHeadEnd = strBody.find("\r\n\r\n", uiAt);
        if (uiHeadEnd == std::string::npos)
            return false;
        const std::string strHead = strBody.substr(uiAt, uiHeadEnd - uiAt);
        const size_t      uiDataStart = uiHeadEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so it is kept out of the
        // data. An empty part has that break right at uiDataStart and gets empty data.
        const size_t      uiNext = strBody.find("\r\n" + strDelimiter, uiDataStart);
        if (uiNext == std::string::npos)
            return false;
        const std::string strDisposition = PartHeader(strHead, "Content-Disposition");
        const std::string strName = Parameter(strDisposition, "name");
        CCrashCollectorStandIn::SPart part;
        part.strFileName = Parameter(strDisposition, "filename");
        part.strContentType = PartHeader(strHead, "Content-Type");
        part.strData = strBody.substr(uiDataStart, uiNext - uiDataStart);
        // A repeated field name overwrites the earlier part here but appears twice in names.
        parts[strName] = part;
        names.push_back(strName);
        // With the boundary XY the delimiter is the 4 bytes --XY. After it, two more dashes end
        // the body, and a line break starts the next part's head.
        uiAt = uiNext + 2 + strDelimiter.size();
        if (strBody.compare(uiAt, 2, "--") == 0)
            return true;
        if (strBody.compare(uiAt, 2, "\r\n") != 0)
            return false;
        uiAt += 2;
    }
}

CCrashCollectorStandIn::CCrashCollectorStandIn(ECollectorId eId)
    : m_eId(eId), m_Server([this](const SHttpRequest& request) { return Answer(request); })
{
}

CCrashCollectorStandIn::~CCrashCollectorStandIn()
{
    // Joins the server's thread, so Answer() can no longer run once the members start to go away.
    m_Server.Stop();
}

std::string CCrashCollectorStandIn::Url() const
{
    return "http://127.0.0.1:" + std::to_string(GetPort()) + "/api/submit?key=" + KEY;
}

void CCrashCollectorStandIn::FailFirst(unsigned int uiCount, int iStatus, const std::string& strRetryAfter)
{
    // The count starts at this call, not at the first upload, and replaces what was left of an
    // earlier one.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_uiFailCount = uiCount;
    m_iFailStatus = iStatus;
    m_strRetryAfter = strRetryAfter;
}

void CCrashCollectorStandIn::AnswerAlways(int iStatus)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_iAlways = iStatus;
}

void CCrashCollectorStandIn::Hold()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bHold = true;
}

void CCrashCollectorStandIn::OnUpload(std::function<void(size_t)> callback)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OnUpload = std::move(callback);
}

bool CCrashCollectorStandIn::Listen()
{
    return m_Server.Listen();
}

std::vector<CCrashCollectorStandIn::SUpload> CCrashCollectorStandIn::Uploads() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Uploads;
}

SHttpAnswer CCrashCollectorStandIn::Answer(const SHttpRequest& request)
{
    SUpload upload;
    upload.strPath = request.strPath;
    upload.strContentType = request.Header("Content-Type");
    // A body that does not parse is still recorded, and bParsed has no influence on the answer.
    upload.bParsed = request.strMethod == "POST" && ParseMultipart(upload.strContentType, request.strBody, upload.parts, upload.names);
    upload.llAtUs = request.llAtUs;
    upload.llAtRealUs = request.llAtRealUs;

    std::function<void(size_t)> onUpload;
    size_t                      uiBefore = 0;
    {
        // The callback is copied and then run without the lock, so it may itself call FailFirst()
        // or Uploads(), which would otherwise deadlock. The current upload is not in Uploads() yet
        // at that point.
        std::lock_guard<std::mutex> lock(m_Mutex);
        onUpload = m_OnUpload;
        uiBefore = m_Uploads.size();
    }
    if (onUpload)
        onUpload(uiBefore);

    SHttpAnswer                 answer;
    // The settings are read after the callback, so what it changes already applies to this upload.
    // Hold() wins over FailFirst(), which wins over AnswerAlways().
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bHold)
        answer.bHold = true;
    else if (m_uiFailCount > 0)
    {
        --m_uiFailCount;
        answer.iStatus = m_iFailStatus;
        answer.strBody = "{\"error\":\"not now\"}\n";
        if (!m_strRetryAfter.empty())
            answer.strExtraHeaders = "Retry-After: " + m_strRetryAfter + "\r\n";
    }
    else if (m_iAlways != 200)
    {
        answer.iStatus = m_iAlways;
        answer.strBody = "{\"error\":\"refused\"}\n";
    }
    else
    {
        char szId[64];
        // Failed uploads count too: after FailFirst(2, 500) the first accepted upload is number 3,
        // and its Socorro id ends in 000000000003.
        const unsigned int uiNumber = static_cast<unsigned int>(m_Uploads.size()) + 1;
        if (m_eId == ECollectorId::Socorro)
        {
            snprintf(szId, sizeof(szId), "bp-5ca1ab1e-0000-4000-8000-%012u", uiNumber);
            answer.strContentType = "text/plain";
            answer.strBody = std::string("CrashID=") + szId + "\n";
        }
        else
        {
            // 8 fixed characters and 24 padded digits make the 32 of a JSON id.
            snprintf(szId, sizeof(szId), "c011ec70%024u", uiNumber);
            answer.strBody = std::string("{\"id\": \"") + szId + "\"}";
        }
        upload.strCrashId = szId;
    }
    upload.iAnswer = answer.bHold ? 0 : answer.iStatus;
    // Recorded before the answer is sent, so a client that has its answer is already in Uploads().
    m_Uploads.push_back(upload);
    return answer;
}
