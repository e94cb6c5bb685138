/*
 * Builds the report's text and the per-bar levels from the mix and the solo renders. Sections are
 * appended to one string in reading order, and earlier ones feed later ones: the mix's bar levels
 * also give the body's RMS and the closing bar table, whose slot columns come from the levels kept
 * while the instrument table was written. Render 0 is the mix, so slot n is found at render n + 1
 * throughout. Renders count values, two a frame, while levels are measured over frames, hence the
 * halved sizes.
 */
#include "tools/songreport/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "tools/songreport/levels.h"
#include "tools/songreport/masking.h"
#include "tools/songreport/spectrum.h"

namespace {

constexpr double PERCENT = 100.0;

// Text past 511 characters is cut to fit the buffer, so parts that can grow long, such as the bar
// runs and the legend, are joined as strings instead.
std::string format(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// A level with one decimal, or "-inf" for silence, right-aligned in width.
std::string level(double dbfs, int width, int decimals = 1) {
  // Any value that is not finite prints as -inf, a NaN included.
  if (!std::isfinite(dbfs)) return format("%*s", width, "-inf");
  return format("%*.*f", width, decimals, dbfs);
}

// The first frame of a 0-based bar. The table is used where it has an entry, otherwise bars count
// as equally long: without a table, 2 s bars at 44100 Hz put bar 3 at 6 s, frame 264600.
size_t barStart(const SongTiming& timing, uint32_t bar) {
  const double seconds = bar < timing.barStarts.size() ? timing.barStarts[bar] : bar * timing.barSeconds;
  return static_cast<size_t>(std::llround(seconds * timing.sampleRate));
}

// Levels of each bar of a render; the last bar runs to the render's end.
std::vector<Levels> barLevels(const Pcm& pcm, const SongTiming& timing) {
  std::vector<Levels> bars;
  for (uint32_t bar = 0; bar < timing.bars; ++bar) {
    // Both ends come from barStart, so a bar ends on the very frame the next one starts from,
    // whichever way the rounding went.
    size_t end = bar + 1 == timing.bars ? pcm.size() / 2 : barStart(timing, bar + 1);
    bars.push_back(measure(pcm, barStart(timing, bar), end));
  }
  return bars;
}

// "1-8, 17-40": the 1-based bars whose flag is set, as runs.
std::string barRuns(const std::vector<bool>& flags) {
  std::string text;
  for (size_t bar = 0; bar < flags.size();) {
    if (!flags[bar]) {
      ++bar;
      continue;
    }
    // With bars 1, 2 and 4 flagged, the first run goes from index 0 to 1 and gives "1-2", index 2
    // is skipped, and index 3 stands alone as "4".
    size_t last = bar;
    while (last + 1 < flags.size() && flags[last + 1]) ++last;
    if (!text.empty()) text += ", ";
    text += last == bar ? format("%zu", bar + 1) : format("%zu-%zu", bar + 1, last + 1);
    bar = last + 1;
  }
  return text.empty() ? "none" : text;
}

std::vector<double> rmsOf(const std::vector<Levels>& bars) {
  std::vector<double> rms;
  for (const Levels& bar : bars) rms.push_back(rmsDbfs(bar));
  return rms;
}

// The width of the name column: the longest patch name, at least the heading's; 0 (no
// column) when the song names none (song bytes carry no names).
int nameWidth(const std::vector<std::string>& names) {
  size_t width = 0;
  for (const std::string& name : names) width = std::max(width, name.size());
  // The 4 is the length of the heading "name".
  return width == 0 ? 0 : static_cast<int>(std::max<size_t>(width, 4));
}

// The name column's cell: two spaces and the name padded, or nothing without names.
std::string nameCell(int width, const std::string& name) {
  return width == 0 ? std::string() : format("  %-*s", width, name.c_str());
}

std::string nameOf(const ReportInput& input, size_t slot) {
  return slot < input.names.size() ? input.names[slot] : "";
}

}  // namespace

// The caller must supply at least the mix, a noteOns and a playing entry for every solo, a playing
// flag for every bar, and body bars within 1..bars: all of them are used as indices or ranges as
// they come.
Report buildReport(const ReportInput& input) {
  const SongTiming& timing = input.timing;
  const std::vector<Pcm>& renders = *input.renders;
  Report report;
  std::string& t = report.text;
  const int width = nameWidth(input.names);

  t += format("Song report of %s, rendered with seed %llu\n", input.songName.c_str(),
              static_cast<unsigned long long>(input.seed));
  // With a tempo map the bars differ in length, so no single bar length is printed.
  if (timing.tempoMap) {
    t += format("%u bars through a tempo map and metres from %u beats per minute; %.2f s to the last event\n\n",
                timing.bars, timing.tempo, timing.length);
  } else {
    t += format("%u bars of %.3f s at %u beats per minute; %.2f s to the last event\n\n", timing.bars,
                timing.barSeconds, timing.tempo, timing.length);
  }

  std::vector<Levels> mixBars = barLevels(renders[0], timing);
  report.mixBarRms = rmsOf(mixBars);
  Levels whole = measure(renders[0], 0, renders[0].size() / 2);
  Levels body;
  // Bars 5-8 become indices 4 to 7: the first is lowered by one, and the inclusive last serves as
  // the exclusive end.
  for (uint32_t bar = input.bodyFirst - 1; bar < input.bodyLast; ++bar) add(body, mixBars[bar]);
  t += "Mix\n";
  t += "  integrated loudness  " + level(input.loudness, 6) + " LUFS (EBU R 128)\n";
  t += "  peak                 " + level(peakDbfs(whole), 6) + " dBFS\n";
  t += "  RMS                  " + level(rmsDbfs(whole), 6) + " dBFS over the whole render\n";
  t += "  RMS of the body      " + level(rmsDbfs(body), 6) +
       format(" dBFS over bars %u-%u\n", input.bodyFirst, input.bodyLast);
  t += format("  at full scale        %.4f %% of the samples (%llu of %llu at +-%d)\n\n",
              limitShare(whole) * PERCENT, static_cast<unsigned long long>(whole.atLimit),
              static_cast<unsigned long long>(whole.samples), PCM_LIMIT);

  t += "Instruments, each soloed (RMS over the bars where it holds notes; it sounds where\n"
       "a bar's RMS reaches " + level(SOUNDING_DBFS, 0, 0) + " dBFS)\n";
  t += " slot" + nameCell(width, "name") + "  notes  peak dBFS  RMS dBFS  at full scale  sounds in bars\n";
  std::string inaudible;
  for (size_t slot = 0; slot + 1 < renders.size(); ++slot) {
    const Pcm& pcm = renders[slot + 1];
    std::vector<Levels> bars = barLevels(pcm, timing);
    Levels all = measure(pcm, 0, pcm.size() / 2);
    Levels playing;
    std::vector<bool> sounding;
    for (uint32_t bar = 0; bar < timing.bars; ++bar) {
      if (input.playing[slot][bar]) add(playing, bars[bar]);
      // Playing goes by held notes and sounding by measured level, so a release tail can make a
      // bar sound in which no note is held.
      sounding.push_back(rmsDbfs(bars[bar]) >= SOUNDING_DBFS);
    }
    InstrumentLevels levels{rmsOf(bars), rmsDbfs(playing)};
    // A slot without notes is not listed. The negated comparison also catches a NaN, which would
    // fail a plain "below" test.
    if (input.noteOns[slot] > 0 && !(levels.playingRms >= AUDIBLE_DBFS))
      inaudible += (inaudible.empty() ? "" : ", ") + format("%zu", slot) +
                   (nameOf(input, slot).empty() ? "" : " (" + nameOf(input, slot) + ")");
    t += format(" %4zu", slot) + nameCell(width, nameOf(input, slot)) + format("  %5u  ", input.noteOns[slot]) +
         level(peakDbfs(all), 9) + "  " +
         level(levels.playingRms, 8) + format("  %11.4f %%  ", limitShare(all) * PERCENT) +
         barRuns(sounding) + "\n";
    // Moved away only now, since the row above still reads playingRms.
    report.instruments.push_back(std::move(levels));
  }
  t += "Instruments with notes not audible soloed (below " + level(AUDIBLE_DBFS, 0, 0) +
       " dBFS): " + (inaudible.empty() ? "none" : inaudible) + "\n\n";

  t += "Octave bands, each soloed (share of the instrument's energy in dB; the band's centre)\n";
  t += " slot" + nameCell(width, "name");
  // Each heading takes 7 characters, matching the space and 6-wide share in the rows below; from
  // 1000 Hz up, the k takes one of them.
  for (double centre : OCTAVE_CENTRES_HZ)
    t += centre >= 1000 ? format(" %5.0fk", centre / 1000) : format(" %6.1f", centre);
  t += "\n";
  // Each solo's spectrum is worked out on a thread of its own: they share nothing.
  std::vector<std::vector<double>> shares(renders.size() - 1);
  {
    // Reading a Pcm may refill its mutable window, so two threads must not read the same one. Here
    // each has its own render and writes its own element of shares, which is sized beforehand and
    // does not grow. The slot is captured by value because the loop goes on changing it.
    std::vector<std::thread> threads;
    for (size_t slot = 0; slot + 1 < renders.size(); ++slot)
      threads.emplace_back([&, slot] { shares[slot] = octaveBandShares(renders[slot + 1], timing.sampleRate); });
    // A std::thread destroyed while still joinable ends the program, and the table below needs
    // every share finished.
    for (std::thread& thread : threads) thread.join();
  }
  for (size_t slot = 0; slot + 1 < renders.size(); ++slot) {
    t += format(" %4zu", slot) + nameCell(width, nameOf(input, slot));
    for (double share : shares[slot]) {
      t += ' ';
      t += level(share, 6);
    }
    t += "\n";
  }
  t += "\n";

  if (!input.maskingPairs.empty()) {
    // The window length follows the sample rate: 4096 frames at 44100 Hz are 92.9 ms, printed as
    // 93.
    t += "Masking: at each note-on, the instrument's level over the other's in its own loudest\n"
         "half-octave band (" + format("%.0f", SPECTRUM_WINDOW * 1000.0 / timing.sampleRate) +
         " ms from the note-on, soloed renders); a note under " +
         format("%.0f", MASKED_LEAD_DB) + " dB counts as masked\n"
         "alone: notes at which the other is silent in that band (below " +
         format("%.0f", SILENT_BAND_DB) + " dB): no level over it to measure\n";
    t += std::string(" slot  over  notes  alone  median dB  lowest dB  masked") + (width ? "  names" : "") + "\n";
    for (const auto& [a, b] : input.maskingPairs) {
      // A pair (2, 5) gives two rows, 2 over 5 and 5 over 2, each measured at the first one's own
      // note-ons.
      for (const auto& [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        Masking m = measureMasking(renders[self + 1], renders[other + 1], input.noteOnSeconds[self],
                                   timing.sampleRate);
        // When both counts are 0 the dashes are printed too, as 0 < 0 is false.
        if (m.alone < m.notes)
          t += format(" %4u  %4u  %5zu  %5zu  %9.1f  %9.1f  %6zu", self, other, m.notes, m.alone,
                      m.medianLead, m.lowestLead, m.masked);
        else  // the other is silent at every note: nothing to measure a lead by
          t += format(" %4u  %4u  %5zu  %5zu  %9s  %9s  %6zu", self, other, m.notes, m.alone, "-", "-",
                      m.masked);
        if (width) t += "  " + nameOf(input, self) + " over " + nameOf(input, other);
        t += "\n";
      }
    }
    t += "\n";
  }

  t += "Bars (mix RMS and peak in dBFS, then each slot's RMS in dBFS; '.' below " +
       level(SOUNDING_DBFS, 0, 0) + ")\n";
  std::string legend;
  for (size_t slot = 0; slot < input.names.size(); ++slot)
    if (!input.names[slot].empty())
      legend += (legend.empty() ? "" : ", ") + format("%zu ", slot) + input.names[slot];
  if (!legend.empty()) t += "  slots: " + legend + "\n";
  t += "  bar     time    RMS   peak |";
  for (size_t slot = 0; slot + 1 < renders.size(); ++slot) t += format(" %4zu", slot);
  t += "\n";
  for (uint32_t bar = 0; bar < timing.bars; ++bar) {
    // The time follows the same rule as barStart, table first and equal bars otherwise, so the two
    // must change together.
    t += format("  %3u  %7.2f ", bar + 1, bar < timing.barStarts.size() ? timing.barStarts[bar] : bar * timing.barSeconds) + level(report.mixBarRms[bar], 6) +
         " " + level(peakDbfs(mixBars[bar]), 6) + " |";
    for (const InstrumentLevels& instrument : report.instruments) {
      double rms = instrument.barRms[bar];
      // Both forms are 5 characters wide to stay under the slot headings; a silent bar at minus
      // infinity fails the test and gets the dot.
      t += rms >= SOUNDING_DBFS ? format(" %4.0f", rms) : std::string("    .");
    }
    t += "\n";
  }
  return report;
}
