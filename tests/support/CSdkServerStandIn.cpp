/*
 * Passes Answer to m_Server as its handler, so requests are recorded on the server's thread while
 * the test configures and queries from its own. m_Mutex guards the recorded requests, the bodies
 * and the failure counts. Requests returns a copy, which Count and Times then search without
 * holding the lock.
 */
#include "CSdkServerStandIn.h"

CSdkServerStandIn::CSdkServerStandIn(ESdkAnswer eAnswer)
    : m_eAnswer(eAnswer), m_Server([this](const SHttpRequest& request) { return Answer(request); })
{
}

CSdkServerStandIn::~CSdkServerStandIn()
{
    m_Server.Stop();
}

void CSdkServerStandIn::SetBody(const std::string& strPath, const std::string& strBody)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Bodies[strPath] = strBody;
}

void CSdkServerStandIn::FailFirst(const std::string& strPath, unsigned int uiCount)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_FailFirst[strPath] = uiCount;
}

bool CSdkServerStandIn::Listen()
{
    return m_Server.Listen();
}

std::vector<CSdkServerStandIn::SRequest> CSdkServerStandIn::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

size_t CSdkServerStandIn::Count(const std::string& strPath) const
{
    return Times(strPath).size();
}

std::vector<long long> CSdkServerStandIn::Times(const std::string& strPath) const
{
    std::vector<long long> times;
    for (const SRequest& request : Requests())
        if (request.strPath == strPath)
            times.push_back(request.llAtUs);
    return times;
}

SHttpAnswer CSdkServerStandIn::Answer(const SHttpRequest& request)
{
    SHttpAnswer answer;
    bool        bFail = false;
    std::string strBody = "{}";
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Recorded before the answer is chosen, so requests that fail or are held are counted too.
        m_Requests.push_back({ request.strMethod, request.strPath, request.Header("Content-Type"), request.strBody, request.llAtUs });
        auto itBody = m_Bodies.find(request.strPath);
        if (itBody != m_Bodies.end())
            strBody = itBody->second;
        auto it = m_FailFirst.find(request.strPath);
        // After FailFirst(path, 2) the first two requests get 500 and the third gets 200, as the
        // count stops at 0. With ESdkAnswer::Never the count is not used up.
        if (m_eAnswer != ESdkAnswer::Never && it != m_FailFirst.end() && it->second > 0)
        {
            --it->second;
            bFail = true;
        }
    }
    answer.bHold = m_eAnswer == ESdkAnswer::Never;
    answer.iStatus = bFail ? 500 : 200;
    answer.strBody = bFail ? "{\"error\":\"not now\"}" : strBody;
    return answer;
}
