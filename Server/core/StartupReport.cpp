#include "StartupReport.h"

#include "TransferAll.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    // A mod may print a lot while it starts; the end of it holds the error.
    constexpr size_t TRANSCRIPT_LIMIT = 64 * 1024;

    // Records on the channel: a text record is 'T', its length as four bytes
    // and the bytes; 'S' says that the mod has started, followed by the
    // line to print for it in the same form.
    constexpr char RECORD_TEXT = 'T';
    constexpr char RECORD_STARTED = 'S';

    SString g_strTranscript;
    bool    g_bRecording = false;
    int     g_iChannel[2] = { -1, -1 };
    // The child's end while a start-up is being reported.
    int     g_iReportChannel = -1;

    void KeepTail(SString& strText)
    {
        // Drops the oldest bytes first: of 70000 bytes the first 4464 go and 65536 stay.
        if (strText.size() > TRANSCRIPT_LIMIT)
            strText.erase(0, strText.size() - TRANSCRIPT_LIMIT);
    }

    // Without SIGPIPE: a parent that is gone makes the send fail, nothing more.
    bool SendAll(int iSocket, const char* pData, size_t uiLength)
    {
        return SysIo::TransferAll(pData, uiLength, [iSocket](const char* pNext, size_t uiLeft, size_t) {
            return send(iSocket, pNext, uiLeft, MSG_NOSIGNAL);
        });
    }

    bool ReceiveAll(int iSocket, char* pData, size_t uiLength)
    {
        return SysIo::TransferAll(pData, uiLength, [iSocket](char* pNext, size_t uiLeft, size_t) { return recv(iSocket, pNext, uiLeft, 0); });
    }

    void CloseReportChannel()
    {
        if (g_iReportChannel != -1)
            close(g_iReportChannel);
        g_iReportChannel = -1;
    }
}

void BeginStartupTranscript()
{
    g_strTranscript.clear();
    g_bRecording = true;
}

void RecordStartupText(const char* pText, size_t uiLength)
{
    if (!g_bRecording || uiLength == 0)
        return;
    g_strTranscript.append(pText, uiLength);
    KeepTail(g_strTranscript);

    if (g_iReportChannel == -1)
        return;
    // The length goes out in the machine's own byte order, as both ends are processes of one
    // program. A text of 300 bytes becomes a 5-byte header and then the 300 bytes.
    const uint32_t uiSize = static_cast<uint32_t>(uiLength);
    char           header[1 + sizeof(uiSize)];
    header[0] = RECORD_TEXT;
    memcpy(header + 1, &uiSize, sizeof(uiSize));
    // After a failed send the record framing is broken, so the channel is given up and later text
    // is kept locally only.
    if (!SendAll(g_iReportChannel, header, sizeof(header)) || !SendAll(g_iReportChannel, pText, uiLength))
        CloseReportChannel();
}

void EndStartupTranscript(const SString& strStartedLine)
{
    g_bRecording = false;
    g_strTranscript.clear();
    g_strTranscript.shrink_to_fit();
    if (g_iReportChannel != -1)
    {
        const uint32_t uiSize = static_cast<uint32_t>(strStartedLine.size());
        char           header[1 + sizeof(uiSize)];
        header[0] = RECORD_STARTED;
        memcpy(header + 1, &uiSize, sizeof(uiSize));
        if (SendAll(g_iReportChannel, header, sizeof(header)))
            SendAll(g_iReportChannel, strStartedLine.data(), strStartedLine.size());
    }
    CloseReportChannel();
}

const SString& GetStartupTranscript()
{
    return g_strTranscript;
}

bool OpenStartupChannel()
{
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_iChannel) == 0;
}

void UseStartupChannelInChild()
{
    if (g_iChannel[0] == -1)
        return;
    close(g_iChannel[0]);
    CloseReportChannel();
    g_iReportChannel = g_iChannel[1];
    g_iChannel[0] = g_iChannel[1] = -1;
}

void WaitForStartupOutcome(pid_t childPid)
{
    if (g_iChannel[0] == -1)
        exit(EXIT_SUCCESS);
    close(g_iChannel[1]);
    const int iSocket = g_iChannel[0];

    SString strText;
    char    cRecord = 0;
    while (ReceiveAll(iSocket, &cRecord, 1))
    {
        uint32_t uiSize = 0;
        if ((cRecord != RECORD_TEXT && cRecord != RECORD_STARTED) || !ReceiveAll(iSocket, reinterpret_cast<char*>(&uiSize), sizeof(uiSize)))
            break;
        std::string strChunk(uiSize, '\0');
        if (uiSize > 0 && !ReceiveAll(iSocket, &strChunk[0], uiSize))
            break;
        if (cRecord == RECORD_STARTED)
        {
            // The server runs on with its output in /dev/null: what the
            // operator should know of the start is said here.
            std::vector<SString> lines;
            strText.SplitAll("\n", lines);
            for (const SString& strLine : lines)
                if (strLine.StartsWith("WARNING: "))
                    printf("%s\n", strLine.c_str());
            fwrite(strChunk.data(), 1, strChunk.size(), stdout);
            exit(EXIT_SUCCESS);
        }
        strText += strChunk;
        KeepTail(strText);
    }

    // The server ended without starting: its own status tells how.
    fwrite(strText.data(), 1, strText.size(), stdout);
    int iStatus = 0;
    pid_t iWaited;
    while ((iWaited = waitpid(childPid, &iStatus, 0)) == -1 && errno == EINTR)
    {
    }
    if (iWaited == childPid && WIFEXITED(iStatus))
        exit(WEXITSTATUS(iStatus));
    if (iWaited == childPid && WIFSIGNALED(iStatus))
        printf("ERROR: The server ended by signal %d (%s) while starting\n", WTERMSIG(iStatus), strsignal(WTERMSIG(iStatus)));
    else
        printf("ERROR: The server ended while starting\n");
    exit(EXIT_FAILURE);
}
