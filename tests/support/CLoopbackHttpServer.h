// A small HTTP server on 127.0.0.1 for the stand-ins of the tests: a thread
// of its own reads one request per connection (head, then Content-Length
// bytes of body, with a "100 Continue" when the client asks for one) and
// answers what the handler says, or holds the connection without an
// answer. The port is free and bound at construction (connections are
// refused until Listen()).
//
//     CLoopbackHttpServer server([](const SHttpRequest& request) {
//         SHttpAnswer answer;
//         answer.strBody = "{}";
//         return answer;
//     });
//     server.Listen();
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct SHttpRequest
{
    std::string strMethod;
    std::string strPath;
    std::string strHead;      // the request line and the headers
    std::string strBody;
    long long   llAtUs = 0;   // monotonic clock, when the request was complete
    long long   llAtRealUs = 0;   // the same moment by the wall clock

    // The value of a header, or empty.
    std::string Header(const char* szName) const;
};

struct SHttpAnswer
{
    bool        bHold = false;   // read, but never answered
    int         iStatus = 200;
    std::string strContentType = "application/json";
    std::string strExtraHeaders;   // "Name: value\r\n" lines
    std::string strBody;
};

class CLoopbackHttpServer
{
public:
    using Handler = std::function<SHttpAnswer(const SHttpRequest&)>;

    // The handler runs on the server's thread.
    explicit CLoopbackHttpServer(Handler handler);
    ~CLoopbackHttpServer();
    CLoopbackHttpServer(const CLoopbackHttpServer&) = delete;
    CLoopbackHttpServer& operator=(const CLoopbackHttpServer&) = delete;

    bool           IsReady() const { return m_ListenFd >= 0; }
    unsigned short GetPort() const { return m_usPort; }
    bool           Listen();
    // Ends the thread; the handler is not called after this.
    void           Stop();

private:
    struct SConnection
    {
        int         iFd;
        std::string strInput;
        bool        bContinued;
        bool        bHeld;   // answered or held: what follows is not read
        bool        bDone;
    };

    void Serve();
    // Reads what arrived; true once the client has closed its end.
    bool Read(SConnection& connection);

    Handler           m_Handler;
    int               m_ListenFd = -1;
    unsigned short    m_usPort = 0;
    std::atomic<bool> m_bStop{ false };
    std::thread       m_Thread;
};
