// Swapping a new version of the playing song in at a block boundary: instruments whose
// patch and notes are unchanged keep their voices and effect tails, the others release
// what they hold, and the play position stays on the same bar and beat.
#pragma once
#include <cstdint>
#include "player/player.h"

// Per slot, whether the two loaded songs hold the same parameters and the same notes
// (tick, note, velocity), independently of the tempo. Slots beyond either song's count
// are unchanged only when neither song has them; a slot whose instrument the heap could
// not hold is changed.
void compareSongInstruments(const Player& oldSong, const Player& newSong,
                            bool unchanged[MAX_INSTRUMENTS]);

// Moves the song loaded in fresh into live at the same bar and beat: the slots marked
// keep take live's instrument records along (voices, effect states); every other
// instrument of live releases its held notes and, with keepTails, rings out in a free slot
// beyond the new song's instruments, where no events reach it. Afterwards fresh holds
// what live no longer needs, for destroyPlayer outside the render path. Nothing here
// allocates; the caller holds the output's lock (a block boundary).
void swapSong(Player& live, Player& fresh, const bool keep[MAX_INSTRUMENTS], bool keepTails);

// Renders and drops blocks from the start until the next block holds the given time, as a
// full render reaches it: that block and those after it are the full render's.
void renderSilentlyTo(Player& player, float seconds);

// The instruments left ringing beyond the song's own slots that have fallen silent, moved
// out into gone (which the caller destroys outside the render path); the count moved.
uint32_t takeSilentTails(Player& player, Instrument* gone[MAX_INSTRUMENTS]);

// A Player record that only holds a song (tracks and instruments, no tables): what a new
// version of the song is loaded into before swapSong. Null when the heap is short.
Player* createSongHolder(const void* song, uint32_t size);
void destroySongHolder(Player* holder);   // null is allowed
