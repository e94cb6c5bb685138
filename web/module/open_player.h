// The player the module has open (entry.cpp), for the exports of other files.
#pragma once

struct Player;

// Null before a song is open.
Player* openPlayer();
