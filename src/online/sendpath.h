#pragma once
// The one outgoing slot (outMessage, sendState) and the one incoming slot (mailbox).
//
// sendState: -1 offline, 0 idle, 1 composed (the network thread fills the size field),
// 2 composed and already framed, 3 claimed (a composer or the hello is writing).
// Ownership: outMessage belongs to whoever moved sendState from 0 to 3, until it stores 1 or 2;
// then to the network thread, until it stores 0. The mailbox belongs to the network thread
// while mailboxBytes is 0 and the tick is not inside processServerMessage, else to the tick.

#include <atomic>
#include <cstdint>

#include "foundation/fixedbuffer.h"

enum : int { SendOffline = -1, SendIdle = 0, SendComposed = 1, SendFramed = 2, SendClaimed = 3 };

extern std::atomic<int> sendState;
extern FixedBuffer outMessage;

// Composing: claim, write outMessage, publish. A composer that cannot claim does nothing.
//   if (!sendClaim()) return;  composeX(outMessage, ...);  sendPublish(SendComposed);
bool sendClaim();
void sendPublish(int state);
// Gives the slot back without sending (a message that could not be composed whole).
void sendAbandon();
// True when a composer could claim now (links are drawn disabled otherwise).
bool sendIdle();

extern FixedBuffer mailbox;
extern std::atomic<int> mailboxBytes;  // bytes of the frame in the mailbox; 0 empty
extern std::atomic<int> insideProcess;
extern uint32_t lastKeepAlive;
extern char newsText[2048];

constexpr uint32_t KeepAliveSeconds = 300;

// Composes client kind 18 with the text when the send path is idle.
void sendTextLine(const char* text);
// The same, telling whether the line was queued (false while another message holds the slot).
bool trySendTextLine(const char* text);

// Handlers of mailbox kinds that live with the pages that use them. Each gets the whole frame
// (already validated for its sizes) and its size field.
typedef void (*ServerMessageHandler)(const unsigned char* frame, int s);
extern ServerMessageHandler serverMessageHandlers[256];

// Hooks of the handlers kept here. showServerMessage passes news to the settings window while
// it is open; kickedHook shows the text and ends the process with exit code 0.
extern void (*showServerMessageHook)(const char* text, int n);
extern void (*kickedHook)(const char* text);

// Both slots empty, offline, no keep-alive taken, no news, the default hooks: the send path
// as at start-up (the handlers of other pages stay). Not while the network thread runs.
void resetSendPath();

// First thing in every tick: the keep-alive, then at most one mailbox message.
void processServerMessage();

// Handles one server frame as the tick does; used by processServerMessage and by tests.
void handleServerFrame(const unsigned char* frame);
