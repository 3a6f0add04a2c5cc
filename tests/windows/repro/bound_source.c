// A UDP socket bound to 127.0.0.2 sends to this PC's LAN address: on Windows (and Linux) the
// datagram comes from 127.0.0.2; under wine 8 it comes from the LAN address (192.168.1.10).
#include <winsock2.h>
#include <stdio.h>

int main(void) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET to = socket(AF_INET, SOCK_DGRAM, 0), from = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {AF_INET, htons(47001)}, b = {AF_INET}, c = {AF_INET, htons(47001)};
    bind(to, (struct sockaddr*)&a, sizeof a);
    b.sin_addr.s_addr = inet_addr("127.0.0.2");
    bind(from, (struct sockaddr*)&b, sizeof b);
    c.sin_addr.s_addr = inet_addr("192.168.1.10");
    sendto(from, "x", 1, 0, (struct sockaddr*)&c, sizeof c);
    char byte;
    int length = sizeof b;
    recvfrom(to, &byte, 1, 0, (struct sockaddr*)&b, &length);
    printf("bound to 127.0.0.2, received from %s\n", inet_ntoa(b.sin_addr));
    return 0;
}
