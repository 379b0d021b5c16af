#pragma once
// The game's side of a login against a server under test.

#include <gtest/gtest.h>

#include "../online/scripted_peer.h"
#include "online/identity.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"

// Says hello as the game would (machine id, protocol version, connect timestamp) and hands
// the server's replies to the game's own handlers, up to the vehicle names that end them.
inline void helloAsGame(ScriptedPeer& peer, int port, uint64_t machine, uint32_t timestamp)
{
    ASSERT_TRUE(peer.connectTo(port));
    std::vector<unsigned char> hello;
    for (int i = 0; i < 8; i++) hello.push_back((unsigned char)(machine >> (8 * i)));
    std::vector<unsigned char> v = wordBytes(NETVERSION), t = wordBytes(timestamp);
    hello.insert(hello.end(), v.begin(), v.end());
    hello.insert(hello.end(), t.begin(), t.end());
    ASSERT_TRUE(peer.send(makeFrame(CK_Hello, hello)));
    for (int i = 0; i < 8; i++) {
        std::vector<unsigned char> f = peer.readFrame(3000);
        ASSERT_FALSE(f.empty());
        if (f[2] == SK_SessionNonce) applyNonce(readU32(f.data() + 3));
        else if (serverFrameValid(f.data())) handleServerFrame(f.data());
        if (f[2] == SK_VehicleNames) break;
    }
}
