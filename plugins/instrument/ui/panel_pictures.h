// The panel's picture data: what the drawing asks of a patch, and nothing of how it is
// drawn. Every curve comes from the engine's own functions, so a picture shows what is
// heard; a shared panel model may serve this same interface later in place of
// panel_pictures.cpp.
#pragma once
#include <cstdint>

#include "synth/params.h"

constexpr int PICTURE_POINTS = 160;

// Values at evenly spaced points along the picture's x axis.
struct PictureCurve {
  float y[PICTURE_POINTS];
  float span;   // what the x axis covers: milliseconds (envelopes, LFOs)
};

// A filter chain's gain over frequency: decibels at log-spaced points of
// FILTER_PICTURE_LOW_HZ .. FILTER_PICTURE_HIGH_HZ.
constexpr float FILTER_PICTURE_LOW_HZ = 20.0f;
constexpr float FILTER_PICTURE_HIGH_HZ = 20000.0f;

struct PanelPictures;   // the engine's tables the pictures are made with, and their scratch

PanelPictures* createPanelPictures();   // null when out of memory
void destroyPanelPictures(PanelPictures* pictures);

// The level of envelope `base` (ENV1_ATTACK or ENV2_ATTACK) block by block: attack,
// decay and sustain while a note is held for ENVELOPE_HOLD_MS, then its release.
constexpr float ENVELOPE_HOLD_MS = 400.0f;
void envelopeCurve(PanelPictures& pictures, const uint8_t bytes[PARAM_COUNT], int base,
                   PictureCurve& curve);
// The factor of LFO `base` (LFO1_RATE or LFO2_RATE) over two of its periods, block by
// block as the voice reads it.
void lfoCurve(PanelPictures& pictures, const uint8_t bytes[PARAM_COUNT], int base,
              PictureCurve& curve);
// The response of the switched-on filters in the voice's order (flat when none is on).
void filterResponse(PanelPictures& pictures, const uint8_t bytes[PARAM_COUNT], PictureCurve& curve);
