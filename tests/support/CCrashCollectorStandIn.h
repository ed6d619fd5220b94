// A stand-in for a Breakpad-style crash collector on 127.0.0.1: it parses
// each multipart/form-data upload into its parts and answers as a test
// asks: 200 with a Socorro "CrashID=bp-..." body or a JSON {"id": ...}, a
// status for the first few uploads (500, or 429 with a Retry-After), a
// status for every upload (413), or never.
//
//     CCrashCollectorStandIn collector(ECollectorId::Socorro);
//     collector.FailFirst(2, 500);
//     collector.Listen();
//     RunUploader({ collector.Url() });
//     EXPECT_EQ(collector.Uploads().size(), 3u);
#pragma once

#include "CLoopbackHttpServer.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

enum class ECollectorId
{
    Socorro,   // "CrashID=bp-<uuid>\n", text/plain
    Json,      // {"id":"<32 hex digits>"}
};

class CCrashCollectorStandIn
{
public:
    struct SPart
    {
        std::string strFileName;      // empty for a plain field
        std::string strContentType;   // empty when the part has none
        std::string strData;
    };

    struct SUpload
    {
        std::string                  strPath;         // with the query
        std::string                  strContentType;
        bool                         bParsed = false; // a whole multipart body
        std::map<std::string, SPart> parts;           // by field name
        std::vector<std::string>     names;           // field names in the order sent
        int                          iAnswer = 0;     // the status answered, 0 when held
        std::string                  strCrashId;      // given with a 200
        long long                    llAtUs = 0;      // monotonic clock, when complete
        long long                    llAtRealUs = 0;  // wall clock, when complete
    };

    explicit CCrashCollectorStandIn(ECollectorId eId = ECollectorId::Socorro);
    ~CCrashCollectorStandIn();
    CCrashCollectorStandIn(const CCrashCollectorStandIn&) = delete;
    CCrashCollectorStandIn& operator=(const CCrashCollectorStandIn&) = delete;

    bool           IsReady() const { return m_Server.IsReady(); }
    unsigned short GetPort() const { return m_Server.GetPort(); }
    // http://127.0.0.1:PORT/api/submit?key=..., the key as a collector's secret.
    std::string    Url() const;
    static constexpr const char* KEY = "k3y-0f-the-stand-in";

    // The first uiCount uploads are answered iStatus, with a Retry-After
    // header when strRetryAfter is given.
    void FailFirst(unsigned int uiCount, int iStatus, const std::string& strRetryAfter = "");
    // Every upload answered iStatus (after those of FailFirst).
    void AnswerAlways(int iStatus);
    // Every upload is read and never answered.
    void Hold();
    // Called on the server's thread for each upload before it is answered,
    // with the number of uploads before it.
    void OnUpload(std::function<void(size_t)> callback);
    bool Listen();

    std::vector<SUpload> Uploads() const;

private:
    SHttpAnswer Answer(const SHttpRequest& request);

    ECollectorId                m_eId;
    mutable std::mutex          m_Mutex;
    std::vector<SUpload>        m_Uploads;
    unsigned int                m_uiFailCount = 0;
    int                         m_iFailStatus = 500;
    std::string                 m_strRetryAfter;
    int                         m_iAlways = 200;
    bool                        m_bHold = false;
    std::function<void(size_t)> m_OnUpload;
    // Last: its thread ends before the members it reads go away.
    CLoopbackHttpServer         m_Server;
};

// The parts of a multipart/form-data body; false when it is not whole.
bool ParseMultipart(const std::string& strContentType, const std::string& strBody, std::map<std::string, CCrashCollectorStandIn::SPart>& parts,
                    std::vector<std::string>& names);
