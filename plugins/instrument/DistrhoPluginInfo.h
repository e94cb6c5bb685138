// What the framework builds: a stereo instrument with MIDI in, full state, programs and
// a reported latency, and its own panel (ui/) drawn with NanoVG on OpenGL. The framework finds this file by its name.
#pragma once
#include "plugins/instrument/plugin_ids.h"

#define DISTRHO_PLUGIN_BRAND INSTRUMENT_MAKER
#define DISTRHO_PLUGIN_NAME INSTRUMENT_NAME
#define DISTRHO_PLUGIN_URI INSTRUMENT_LV2_URI
#define DISTRHO_PLUGIN_CLAP_ID INSTRUMENT_CLAP_ID
// The framework's presets name the state's keys under this prefix (its plugin keeps them
// under the URI): both are the URI, as the replaced bundle's keys were.
#define DISTRHO_PLUGIN_LV2_STATE_PREFIX INSTRUMENT_LV2_URI "#"
#define DISTRHO_PLUGIN_BRAND_ID Brpl

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_NANOVG 1
// The panel lives beside the plugin in its process, so the VST3 keeps its one class (a
// separate controller would make two).
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_UI_USER_RESIZABLE 0
// The panel's size (ui/panel_layout.h's PANEL_WIDTH and PANEL_HEIGHT).
#define DISTRHO_UI_DEFAULT_WIDTH 1220
#define DISTRHO_UI_DEFAULT_HEIGHT 740
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
