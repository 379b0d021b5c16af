// "music.ogg": a calm 32-second stereo loop of pad chords, a plucked bass and soft ticks,
// encoded with libvorbisenc.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <vorbis/vorbisenc.h>

#include "assetgen.h"

namespace {

// Synthesises eight four-second chords into two float buffers, one per stereo channel, then
// encodes them to a file. render fills the buffers; makeMusic hands them to libvorbis in chunks,
// and the packets that come out go through an Ogg stream into pages, written as they fill. The
// encoder calls depend on their order: settings, the three header packets, the samples, and then
// the end-of-stream mark that lets the last page out.
const int RATE = 44100;
const double TAU = 6.283185307179586;
const double SECONDS_PER_CHORD = 4.0;

// Equal temperament from A4, note 69 at 440 Hz: twelve notes double the pitch, so 57 gives 220 Hz.
double midiToHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Chords as MIDI notes (root first): Am, F, C, G, Am, Dm, F, E.
const int chords[8][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62},
                          {57, 60, 64}, {50, 53, 57}, {53, 57, 60}, {52, 56, 59}};

void render(std::vector<float>& left, std::vector<float>& right) {
  int chordSamples = (int)(SECONDS_PER_CHORD * RATE);
  int n = 8 * chordSamples;
  left.assign(n, 0.0f);
  right.assign(n, 0.0f);
  for (int c = 0; c < 8; c++) {
    for (int i = 0; i < chordSamples; i++) {
      // Time restarts at each chord, so the pad oscillators start their phases afresh; the
      // envelope is near zero there, which hides the jump.
      double t = (double)i / RATE;
      // The pad swells in and out within its chord so that the loop joins at silence level.
      double env = std::sin(3.14159265 * (i + 0.5) / chordSamples);
      double l = 0, r = 0;
      for (int k = 0; k < 3; k++) {
        double f = midiToHz(chords[c][k] + 12);
        for (int h = 1; h <= 4; h++) {
          double a = 0.25 / h;
          l += a * std::sin(TAU * f * h * t * 1.002);
          r += a * std::sin(TAU * f * h * t * 0.998 + 0.5);
        }
      }
      // Bass: the root plucked on every beat (100 beats per minute).
      double beat = 0.6;
      double tb = std::fmod(t, beat);
      double bf = midiToHz(chords[c][0] - 12);
      double bass = std::exp(-tb * 5) * (std::sin(TAU * bf * tb) + 0.3 * std::sin(2 * TAU * bf * tb));
      // A soft tick on the off-beat.
      double to = std::fmod(t + beat / 2, beat);
      double tick = to < 0.03 ? std::exp(-to * 150) * (hash01((uint32_t)(c * chordSamples + i), 9, 77) * 2 - 1) : 0.0;
      int at = c * chordSamples + i;
      // The weights keep the sum below full scale: the pad reaches at most 0.18 * 1.5625, the bass
      // 0.35 * 1.3 and the tick 0.05, about 0.79 in all.
      left[at] = (float)(0.18 * env * l + 0.35 * bass + 0.05 * tick);
      right[at] = (float)(0.18 * env * r + 0.35 * bass + 0.04 * tick);
    }
  }
}

}  // namespace

bool makeMusic(const std::string& dir) {
  std::vector<float> left, right;
  render(left, right);
  std::string path = dir + "/music.ogg";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 2, RATE, 0.2f) != 0) {
    fclose(f);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "Haulbeck menu loop");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // A fixed serial number keeps the file the same from build to build.
  ogg_stream_init(&os, 0x48424D55);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  // Flushing closes the header pages early, so the first audio packet begins on a fresh page, as
  // Ogg Vorbis requires.
  while (ogg_stream_flush(&os, &page)) {
    fwrite(page.header, 1, page.header_len, f);
    fwrite(page.body, 1, page.body_len, f);
  }
  const int chunk = 4096;
  size_t at = 0;
  bool end = false;
  while (!end) {
    size_t n = left.size() - at < (size_t)chunk ? left.size() - at : (size_t)chunk;
    if (n == 0) {
      // Zero samples tells the encoder that the input is over, so the last packet carries the
      // end-of-stream flag.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, (int)n);
      memcpy(buffer[0], left.data() + at, n * sizeof(float));
      memcpy(buffer[1], right.data() + at, n * sizeof(float));
      vorbis_analysis_wrote(&vd, (int)n);
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) {
          fwrite(page.header, 1, page.header_len, f);
          fwrite(page.body, 1, page.body_len, f);
          if (ogg_page_eos(&page)) end = true;
        }
      }
    }
    // With the input used up and no end page seen, what is left is flushed and the loop stops
    // instead of signalling the end again.
    if (n == 0 && !end) {
      while (ogg_stream_flush(&os, &page)) {
        fwrite(page.header, 1, page.header_len, f);
        fwrite(page.body, 1, page.body_len, f);
      }
      end = true;
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return fclose(f) == 0;
}
