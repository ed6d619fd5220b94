/* The floor of a round trip on this machine, for the benchmarks that time the
 * example server: one poll() loop that sends every UDP datagram straight
 * back and echoes every TCP connection's bytes, and does nothing else.
 *
 * It listens on 127.0.0.1, on a UDP and a TCP port of the system's choice,
 * prints "udp PORT tcp PORT" and ends when its standard input ends. */
#define _GNU_SOURCE /* accept4 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

enum
{
    MAX_CONNECTIONS = 16,
    FIXED_ENTRIES = 3 /* standard input, UDP, TCP listener */
};

static int OpenLoopback(int iType, unsigned short* pusPort)
{
    struct sockaddr_in address = { 0 };
    socklen_t          length = sizeof(address);
    const int          iSocket = socket(AF_INET, iType | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (iSocket < 0 || bind(iSocket, (struct sockaddr*)&address, length) != 0 ||
        (iType == SOCK_STREAM && listen(iSocket, MAX_CONNECTIONS) != 0) ||
        getsockname(iSocket, (struct sockaddr*)&address, &length) != 0)
        return -1;
    *pusPort = ntohs(address.sin_port);
    return iSocket;
}

/* Every datagram waiting, each answered with itself. */
static void EchoDatagrams(int iSocket)
{
    char buffer[2048];
    for (;;)
    {
        struct sockaddr_storage from;
        socklen_t               length = sizeof(from);
        const ssize_t           iLength = recvfrom(iSocket, buffer, sizeof(buffer), MSG_DONTWAIT, (struct sockaddr*)&from, &length);
        if (iLength < 0)
            return;
        sendto(iSocket, buffer, (size_t)iLength, 0, (struct sockaddr*)&from, length);
    }
}

/* False when the connection has ended. */
static int EchoStream(int iSocket)
{
    char          buffer[8192];
    const ssize_t iLength = recv(iSocket, buffer, sizeof(buffer), 0);
    if (iLength <= 0)
        return 0;
    return send(iSocket, buffer, (size_t)iLength, MSG_NOSIGNAL) == iLength;
}

int main(void)
{
    unsigned short usUdpPort = 0, usTcpPort = 0;
    const int      iUdp = OpenLoopback(SOCK_DGRAM, &usUdpPort);
    const int      iListener = OpenLoopback(SOCK_STREAM, &usTcpPort);
    if (iUdp < 0 || iListener < 0)
    {
        printf("cannot listen\n");
        return 1;
    }
    printf("udp %u tcp %u\n", usUdpPort, usTcpPort);
    fflush(stdout);

    struct pollfd entries[FIXED_ENTRIES + MAX_CONNECTIONS] = { { STDIN_FILENO, POLLIN, 0 }, { iUdp, POLLIN, 0 }, { iListener, POLLIN, 0 } };
    nfds_t        uiCount = FIXED_ENTRIES;
    for (;;)
    {
        if (poll(entries, uiCount, -1) < 0)
            continue;
        if (entries[0].revents)
            return 0;
        if (entries[1].revents & POLLIN)
            EchoDatagrams(iUdp);
        for (nfds_t i = FIXED_ENTRIES; i < uiCount; ++i)
            if (entries[i].revents && !EchoStream(entries[i].fd))
            {
                close(entries[i].fd);
                entries[i--] = entries[--uiCount];
            }
        if (entries[2].revents & POLLIN)
        {
            const int iConnection = accept4(iListener, NULL, NULL, SOCK_CLOEXEC);
            const int iOn = 1;
            if (iConnection >= 0 && uiCount == FIXED_ENTRIES + MAX_CONNECTIONS)
                close(iConnection);
            else if (iConnection >= 0)
            {
                setsockopt(iConnection, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
                entries[uiCount].fd = iConnection;
                entries[uiCount].events = POLLIN;
                entries[uiCount++].revents = 0;
            }
        }
    }
}
