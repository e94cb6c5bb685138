/* brplayer: the song player as a library, with sample-exact sync for visuals.
 *
 * C and C++; needs no C runtime (on Windows the library brings its own memset and
 * memcpy). Every call returns BR_OK (0) or a negative status; br_message tells why.
 * A player is a small handle: a call on a closed, failed or never opened one returns
 * BR_ERROR_CLOSED or BR_ERROR_FAILED, never crashes. Positions are frames of 44,100 Hz
 * stereo from the start of the song; the song renders in blocks of 512 frames.
 *
 * Threads: every call may come from any thread. Players are independent: calls on
 * different players run at once. One player's calls take turns (each holds the player's
 * lock for its length), so a render thread and a visuals thread may share a player; a
 * br_close waits for the call in progress, and later calls on the handle, from any thread,
 * return BR_ERROR_CLOSED. br_prerender and br_prepare_levels let the player's other calls
 * in while they render: their progress callback may call the library, on its own player
 * too (a br_close there ends the render with BR_ERROR_CLOSED). Only one player plays
 * through br_play at a time per process.
 *
 * A handle never repeats: a closed one stays closed while later players get new ones.
 * After about two billion opens in a process br_open has none left to give
 * (BR_ERROR_CLOSED).
 *
 * Random details (table contents, phases, jitter) follow from the player's seed alone:
 * each player draws from a sequence of its own, whatever other players render meanwhile.
 * See docs/library.md. */
#ifndef BRPLAYER_H
#define BRPLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define BR_API
#else
#define BR_API __attribute__((visibility("default")))
#endif

typedef int32_t br_player;

enum {
  BR_OK = 0,
  BR_ERROR_BAD_SONG = -1,  /* the bytes fail the loader's checks */
  BR_ERROR_NO_MEMORY = -2,
  BR_ERROR_CLOSED = -3,    /* not an open player: closed, never opened, or no slot left */
  BR_ERROR_FAILED = -4,    /* the player's open failed; only br_message and br_close work */
  BR_ERROR_ARGUMENT = -5,  /* a null pointer, a slot out of range, a buffer too small */
  BR_ERROR_STATE = -6,     /* not in this mode (e.g. rendering frames while playing) */
  BR_ERROR_NO_DEVICE = -7, /* the sound output did not open */
  BR_ERROR_NOT_FOUND = -8  /* no instrument of that name */
};

#define BR_SAMPLE_RATE 44100u
#define BR_BLOCK_FRAMES 512u
#define BR_MAX_INSTRUMENTS 32u

/* Flags of br_open. */
#define BR_SEEDED 1u /* the random details follow from `seed`; else from the clock */

/* Opens a song from its compiled bytes (null and 0: the embedded song). The bytes are
 * copied. *player receives a handle even when the open fails (then every call but
 * br_message and br_close returns BR_ERROR_FAILED), unless no slot is free (255 players,
 * failed ones among them, are open): then *player is 0 and BR_ERROR_CLOSED returned. */
BR_API int32_t br_open(const void* song, uint32_t size, uint32_t flags, uint64_t seed,
                       br_player* player);
/* Stops whatever plays and gives everything back; the handle is closed for good. */
BR_API int32_t br_close(br_player player);
/* One line on the last failed call of this player (or on the handle itself). */
BR_API const char* br_message(br_player player);

/* Instrument names, one per slot, separated by '\n' or '\0' (size bytes in all, at most
 * BR_MAX_NAMES_BYTES: more is BR_ERROR_ARGUMENT). The compiled bytes carry none; the
 * embedded song's are built in. */
#define BR_MAX_NAMES_BYTES 65536u
BR_API int32_t br_set_names(br_player player, const char* names, uint32_t size);
/* Linux only: the names of the patches of a .song source text. */
BR_API int32_t br_set_names_from_source(br_player player, const char* text, uint32_t size);
BR_API int32_t br_instrument_name(br_player player, uint32_t slot, const char** name);
BR_API int32_t br_find_instrument(br_player player, const char* name, uint32_t* slot);

typedef struct br_song_info {
  uint32_t sample_rate;    /* 44,100 */
  uint32_t instruments;    /* slots 0 .. instruments - 1 */
  uint32_t tempo;          /* beats per minute */
  uint32_t ticks_per_beat; /* 4 */
  uint32_t beats_per_bar;  /* 4 */
  uint32_t blocks;         /* 512-frame blocks of a whole-song render */
  uint64_t frames;         /* blocks x 512 */
  float seconds;           /* the time of the song's last event */
  uint32_t note_ons;       /* in the whole song */
} br_song_info;
BR_API int32_t br_song_info_of(br_player player, br_song_info* info);

typedef struct br_bar_beat_tick {
  uint32_t bar;  /* from 1 */
  uint32_t beat; /* from 1 */
  uint32_t tick; /* from 0 */
} br_bar_beat_tick;
/* The tick that has begun at the frame (a note at tick k sounds from k's frame on).
 * Both conversions run the player's clock past the song's end, up to the longest song
 * a render holds (2^30 frames) and 2^24 ticks: a position beyond is BR_ERROR_ARGUMENT. */
BR_API int32_t br_frame_to_bar_beat_tick(br_player player, uint64_t frame, br_bar_beat_tick* at);
/* The first frame of the block that holds the tick's time. */
BR_API int32_t br_bar_beat_tick_to_frame(br_player player, const br_bar_beat_tick* at,
                                         uint64_t* frame);

/* Positions for a 32-bit caller without a runtime: neither does a 64-bit division (a
 * caller's own need -lgcc, see docs/library.md). Seconds of a frame (frame / 44,100), and
 * how far into the song a frame is, as a fraction of 2^32 (0xFFFFFFFF at and past the
 * end of the song's frames). */
BR_API double br_frame_seconds(uint64_t frame);
BR_API int32_t br_song_fraction(br_player player, uint64_t frame, uint32_t* fraction);

/* --- Three ways to play; each renders afresh from the seed. --------------------------- */

/* Called with blocks done and the total; on the rendering thread. */
typedef void (*br_progress)(void* context, uint32_t done, uint32_t total);
/* Renders the whole song on `threads` threads (0: one per processor) into memory that
 * the player keeps; *pcm then holds *frames interleaved 16-bit stereo frames. */
BR_API int32_t br_prerender(br_player player, uint32_t threads, br_progress progress,
                            void* context, const int16_t** pcm, uint64_t* frames);
/* The pre-rendered (or the caller's own) output's position: the caller's clock says
 * `seconds` since the song's first frame went out, and `latency_seconds` of sound is on
 * its way. Never before 0 nor past the song's end. */
BR_API int32_t br_position_from_clock(br_player player, double seconds, double latency_seconds,
                                      uint64_t* frame);

/* Renders the next `frames` frames into the caller's interleaved buffer, for a host of
 * its own; past the song's end it goes on with what still sounds, then silence. */
BR_API int32_t br_render(br_player player, int16_t* pcm, uint32_t frames);
/* Only these slots (bit s for slot s) are heard in br_render's output; all by default.
 * The others are silenced as brrender's --solo silences them: they take their notes and
 * draw their random numbers, so the heard ones sound the same, but they render nothing
 * and their tails stay out. While some are silenced, br_render records no levels (see
 * br_prepare_levels). */
BR_API int32_t br_set_render_mask(br_player player, uint32_t slots);

/* Real time through the system's output (DirectSound, ALSA). `window` is the window for
 * DirectSound's cooperative level (an HWND; null: the foreground window); unused on
 * Linux. One player plays at a time per process. */
BR_API int32_t br_play(br_player player, void* window);
/* br_prerender's buffer through the same output, as br_play plays (br_position and
 * br_stop alike), rendering nothing: BR_ERROR_STATE before a br_prerender. */
BR_API int32_t br_play_prerendered(br_player player, void* window);
BR_API int32_t br_stop(br_player player);
/* Where the player plays from: br_render's next frame, or br_play's and
 * br_play_prerendered's position (playing, the output starts again there), or where the
 * next of them starts (once: later plays start at the song's start). At most the song's
 * frames. What follows sounds as a whole render's from there: br_seek renders the blocks
 * before it unheard, on the caller's thread (about a hundredth of their song time; the
 * player's other calls wait), but while the buffer plays; br_play starts at the start of
 * the frame's block. br_seek_bar
 * goes to the downbeat of a bar (from 1). */
BR_API int32_t br_seek(br_player player, uint64_t frame);
BR_API int32_t br_seek_bar(br_player player, uint32_t bar);
/* Frames of the song heard so far by br_play (the output's play position less what the
 * device still holds) or rendered by br_render; never decreases, never ahead. */
BR_API int32_t br_position(br_player player, uint64_t* frame);

/* A new version of the song, from its compiled bytes (copied), in place of the one that
 * plays: the live link from a musician's save (songtool --watch) to a running intro.
 * br_play's render and br_render take it at their next block, at the same bar and beat:
 * the instruments whose patch and notes are unchanged play on without a seam, the others
 * release their notes, whose tails ring out, and the new song's play from there. A player
 * that does not play takes it for its next start. The song's facts follow: the sync, the
 * positions (across a change of tempo they move to the same bar and beat), br_events and
 * the song's info are the new song's; its levels are known from the swap on as br_render
 * renders them. A pre-render is given back (BR_ERROR_STATE while it plays: its samples
 * cannot change). Names and sections stay by slot and bar. What follows is no whole
 * render's from the seed. *changed (may be null) receives the count of the new song's
 * instruments that changed. Bytes that are no song (garbage, cut short) are
 * BR_ERROR_BAD_SONG, and the old song plays on. */
BR_API int32_t br_swap_song(br_player player, const void* song, uint32_t size, uint32_t* changed);

/* --- Sync ----------------------------------------------------------------------------- */

/* An instrument at a frame. Note-ons count from their audible onset: the start of the
 * block that starts them. Levels are those of the block that holds the frame, in full
 * scale of the output (1.0 = 32,767), as the instrument adds into the mix. */
typedef struct br_sync {
  float since_note;   /* seconds since the last note-on's onset; -1: none yet */
  uint32_t note;      /* that note-on's note and velocity; 0 when none */
  uint32_t velocity;
  uint32_t notes;     /* note-ons heard so far */
  float rms;          /* of the block, both channels; 0 without levels */
  float peak;
  float envelope;     /* first envelope of the most recently started sounding voice */
  uint32_t has_levels; /* 1 once levels are known for the block (br_prerender, br_prepare_levels) */
} br_sync;
/* br_sync_at's slot for the whole output: the note-ons of every instrument, the levels of
 * the output's PCM (full scale 1.0), envelope 0. */
#define BR_MASTER 0xFFFFFFFFu
BR_API int32_t br_sync_at(br_player player, uint32_t slot, uint64_t frame, br_sync* sync);
BR_API int32_t br_sync_by_name(br_player player, const char* name, uint64_t frame, br_sync* sync);
/* Levels of the whole song from a render with the player's seed, on the caller's thread;
 * not while br_play plays. br_prerender fills them from its own render (then this call
 * has nothing to do), br_render those of the blocks it renders. */
BR_API int32_t br_prepare_levels(br_player player, br_progress progress, void* context);
/* One row per block and instrument, row b * instruments + slot: the sync at the block's
 * first frame. *rows receives the count needed; with too small a capacity nothing is
 * written and BR_ERROR_ARGUMENT returned. */
BR_API int32_t br_sync_table(br_player player, br_sync* table, uint32_t capacity, uint32_t* rows);

/* The song's sections, from the lines of a .song source's "# Form" comment (every build):
 * "#   17-40  verse ..." is the section "verse" of bars 17 to 40; the lines from the first
 * such line to the next that is not one. Compiled songs carry none; br_set_names_from_source
 * takes them too. A new source replaces them all. */
typedef struct br_section {
  const char* name;
  uint32_t first_bar;   /* from 1 */
  uint32_t last_bar;
  uint64_t first_frame; /* the first bar's downbeat, as br_bar_beat_tick_to_frame gives */
} br_section;
#define BR_MAX_SECTIONS 64u
BR_API int32_t br_set_sections_from_source(br_player player, const char* text, uint32_t size);
/* *count receives the sections known; br_section_of fills the index'th (in the source's order). */
BR_API int32_t br_section_count(br_player player, uint32_t* count);
BR_API int32_t br_section_of(br_player player, uint32_t index, br_section* section);
/* The section whose bars hold the frame (BR_ERROR_NOT_FOUND between or outside them), and
 * a section by name. */
BR_API int32_t br_section_at(br_player player, uint64_t frame, br_section* section);
BR_API int32_t br_find_section(br_player player, const char* name, br_section* section);

/* Every note-on of the song, in onset order (then slot order, then the track's). */
typedef struct br_event {
  uint32_t slot;
  uint32_t note;
  uint32_t velocity;
  float time;           /* song time in seconds, as written */
  uint64_t onset_frame; /* the start of the block that starts it: when it is heard (a song of
                         * the second version: the frame the note starts on) */
} br_event;
BR_API int32_t br_events(br_player player, br_event* events, uint32_t capacity, uint32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* BRPLAYER_H */
