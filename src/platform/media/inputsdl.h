// Translation of SDL events into the game's window messages (main thread only).
#pragma once

#include <SDL2/SDL.h>

#include "platform/media/input.h"

// PC set-1 scan code of an SDL scancode, extended twins merged (the arrows share the keypad's
// codes, both Ctrl keys are 29); 0 for keys the game has no code for.
int setOneScanCode(SDL_Scancode sc);

// Most messages one event gives (a text input of 32 bytes).
constexpr int MaxMessagesPerEvent = 32;

// Turns one SDL event into window messages, written to out; returns how many.
// Also keeps the driving-key mask up to date.
int translateSdlEvent(const SDL_Event& e, WindowMessage out[MaxMessagesPerEvent]);

// Polls every pending SDL event and passes the messages to mainWindowProc. Installed as
// eventPump by the game.
void pumpSdlEvents();
