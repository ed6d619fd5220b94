// A stand-in for the fleet SDK server's REST interface on 127.0.0.1: a small
// HTTP server on a thread of its own that records each request (method,
// path, content type, body, when it arrived) and answers as the SDK server
// does, with 200 and "{}" (or the body a test gave for the path, such as
// the GameServer for GET /gameserver), or, as a test asks, 500 for the
// first requests of a path, or never. The port is bound at construction (connections are
// refused) and served from Listen() on, so a test can start the SDK server
// after the game server.
//
//     CSdkServerStandIn sdk;
//     sdk.Listen();
//     options.extraEnvironment.push_back("AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()));
//     child.WaitUntil([&] { return sdk.Count("/ready") > 0; });
#pragma once

#include "CLoopbackHttpServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

enum class ESdkAnswer
{
    Ok,      // 200 with "{}"
    Never,   // the connection is accepted, read and held without an answer
};

class CSdkServerStandIn
{
public:
    struct SRequest
    {
        std::string strMethod;
        std::string strPath;
        std::string strContentType;
        std::string strBody;
        long long   llAtUs;   // monotonic clock, when the request was complete
    };

    explicit CSdkServerStandIn(ESdkAnswer eAnswer = ESdkAnswer::Ok);
    ~CSdkServerStandIn();
    CSdkServerStandIn(const CSdkServerStandIn&) = delete;
    CSdkServerStandIn& operator=(const CSdkServerStandIn&) = delete;

    bool           IsReady() const { return m_Server.IsReady(); }
    unsigned short GetPort() const { return m_Server.GetPort(); }
    // The first uiCount requests for strPath are answered 500.
    void           FailFirst(const std::string& strPath, unsigned int uiCount);
    // Requests for strPath are answered 200 with strBody.
    void           SetBody(const std::string& strPath, const std::string& strBody);
    // Starts accepting connections.
    bool           Listen();

    std::vector<SRequest>  Requests() const;
    size_t                 Count(const std::string& strPath) const;
    std::vector<long long> Times(const std::string& strPath) const;

private:
    SHttpAnswer Answer(const SHttpRequest& request);

    ESdkAnswer                          m_eAnswer;
    mutable std::mutex                  m_Mutex;
    std::vector<SRequest>               m_Requests;
    std::map<std::string, unsigned int> m_FailFirst;
    std::map<std::string, std::string>  m_Bodies;
    // Last: its thread ends before the members it reads go away.
    CLoopbackHttpServer                 m_Server;
};
