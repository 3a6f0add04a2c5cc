// GetAdaptersAddresses with the flags of Qt's QNetworkInterface (prefixes included), then with the
// flags of the tool's card list (net/ipv4_interfaces_win.cpp), then GetIpAddrTable. wine 8 fails
// the first with ERROR_INVALID_DATA (13) while the routing table holds a default route without a
// gateway ("ip route add default dev br0"); the other two still list the addresses.
#include <winsock2.h>
#include <iphlpapi.h>
#include <stdio.h>
#include <stdlib.h>

static void adapters(const char* whose, ULONG family, ULONG flags) {
    ULONG size = 64 * 1024;
    IP_ADAPTER_ADDRESSES* list = malloc(size);
    ULONG rc = GetAdaptersAddresses(family, flags, NULL, list, &size);
    printf("GetAdaptersAddresses (%s): %lu\n", whose, rc);
    for (IP_ADAPTER_ADDRESSES* a = list; rc == NO_ERROR && a; a = a->Next)
        for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next)
            if (u->Address.lpSockaddr->sa_family == AF_INET)
                printf("  %ls %s\n", a->FriendlyName, inet_ntoa(((SOCKADDR_IN*)u->Address.lpSockaddr)->sin_addr));
    free(list);
}

int main(void) {
    adapters("Qt's flags", AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST);
    adapters("the card list's", AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER);
    ULONG size = 64 * 1024;
    MIB_IPADDRTABLE* table = malloc(size);
    ULONG rc = GetIpAddrTable(table, &size, FALSE);
    printf("GetIpAddrTable: %lu\n", rc);
    for (DWORD i = 0; rc == NO_ERROR && i < table->dwNumEntries; ++i)
        printf("  %s type=%u\n", inet_ntoa(*(struct in_addr*)&table->table[i].dwAddr), table->table[i].wType);
    return 0;
}
