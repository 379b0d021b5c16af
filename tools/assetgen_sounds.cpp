// The game's sounds: engine and contact loops that repeat without a click, and twelve effects.
// Mono 16-bit at 22,050 Hz.
#include <cmath>
#include <cstdio>

#include "assetgen.h"

namespace {

// Synthesises mono sounds in float buffers and writes each as a 16-bit WAV. Loops come whole from
// engine or noiseLoop, while an effect starts as a silent buffer of fixed length into which tone,
// burst, thud, metal and crackle add their layers. Amplitudes within a buffer are relative,
// because toPcm scales the loudest sample to the requested peak at the end. Noise and random
// placement come from hash01 with fixed seeds.
const int RATE = 22050;
const double TAU = 6.283185307179586;

// Deterministic white noise in [-1, 1].
float noise(uint32_t i, uint32_t seed) { return hash01(i, 0x51u, seed) * 2.0f - 1.0f; }

// Scales by the loudest sample, so with peak 0.7 that sample lands on 22937. The tiny starting
// maximum keeps an all-zero buffer from dividing by zero, and peak must not exceed 1 or the result
// leaves the 16-bit range.
std::vector<int16_t> toPcm(const std::vector<float>& s, float peak) {
  float m = 1e-9f;
  for (float v : s) m = std::fmax(m, std::fabs(v));
  std::vector<int16_t> out(s.size());
  for (size_t i = 0; i < s.size(); i++) out[i] = (int16_t)std::lround(s[i] / m * peak * 32767.0f);
  return out;
}

// A loop of `seconds` whose every partial is a whole number of cycles long: the fundamental and
// its half must be multiples of 1 / seconds (multiples of 4 Hz for half-second loops).
std::vector<float> engine(double fundamental, int harmonics, double brightness, double rumble, double seconds) {
  int n = (int)std::lround(RATE * seconds);
  std::vector<float> s(n);
  for (int i = 0; i < n; i++) {
    double t = (double)i / RATE, v = 0;
    for (int k = 1; k <= harmonics; k++) {
      double phase = hash01(k, 3, (uint32_t)fundamental) * TAU;
      // A lower brightness leaves more treble: partial 16 has 0.06 of the first one's strength at
      // 1.0 and 0.19 at 0.6. The hashed phases keep the partials from peaking together.
      v += std::pow(k, -brightness) * std::sin(TAU * fundamental * k * t + phase);
    }
    // A firing-rate wobble and a rough half-rate component for the bigger engine.
    v *= 1.0 + 0.25 * std::sin(TAU * fundamental * 0.5 * t);
    v += rumble * std::sin(TAU * fundamental * 0.5 * t + 1.0);
    s[i] = (float)v;
  }
  return s;
}

// Noise through a two-pole resonator (centre > 0) or a double one-pole low-pass (centre 0), made
// seamless by fading the tail into the head.
std::vector<float> noiseLoop(double centre, double width, double seconds, uint32_t seed) {
  int n = (int)std::lround(RATE * seconds), fade = RATE / 10;
  std::vector<float> raw(n + fade);
  double y1 = 0, y2 = 0, lp1 = 0, lp2 = 0;
  // r is the pole radius and sets how long the filter rings, c places the resonance; a width of
  // 300 gives r about 0.915. r has to stay below 1 or the output grows without end.
  double r = 1.0 - TAU * width / RATE, c = 2.0 * r * std::cos(TAU * centre / RATE);
  for (size_t i = 0; i < raw.size(); i++) {
    double x = noise((uint32_t)i, seed);
    if (centre > 0) {
      double y = x + c * y1 - r * r * y2;
      y2 = y1;
      y1 = y;
      raw[i] = (float)y;
    } else {
      double a = TAU * width / RATE;
      lp1 += a * (x - lp1);
      lp2 += a * (lp1 - lp2);
      raw[i] = (float)lp2;
    }
  }
  std::vector<float> s(raw.begin(), raw.begin() + n);
  // At i = 0 the output is raw[n], the sample that follows the loop's last one, raw[n - 1], so the
  // wrap has no step; by the end of the fade the head is itself again.
  for (int i = 0; i < fade; i++) {
    float t = (float)i / fade;
    s[i] = s[i] * t + raw[n + i] * (1 - t);
  }
  return s;
}

std::vector<float> silence(double seconds) { return std::vector<float>((size_t)std::lround(RATE * seconds), 0.0f); }

void tone(std::vector<float>& s, double start, double length, double f, double amplitude, double decay, bool square = false) {
  int i0 = (int)(start * RATE), n = (int)(length * RATE);
  for (int i = 0; i < n && i0 + i < (int)s.size(); i++) {
    double t = (double)i / RATE;
    // A 10 ms attack and a 20 ms release bring both ends close to zero, which avoids clicks.
    double env = std::fmin(t / 0.01, 1.0) * std::exp(-t * decay) * std::fmin((length - t) / 0.02, 1.0);
    double w = std::sin(TAU * f * t);
    if (square) w = w + std::sin(3 * TAU * f * t) / 3 + std::sin(5 * TAU * f * t) / 5;
    s[i0 + i] += (float)(amplitude * env * w);
  }
}

void burst(std::vector<float>& s, double start, double length, double amplitude, double decay, double lowpass, uint32_t seed) {
  int i0 = (int)(start * RATE), n = (int)(length * RATE);
  // The cap takes effect from about 3509 Hz: above that the filter passes the noise unchanged.
  double lp = 0, a = std::fmin(TAU * lowpass / RATE, 1.0);
  for (int i = 0; i < n && i0 + i < (int)s.size(); i++) {
    double t = (double)i / RATE;
    lp += a * (noise((uint32_t)(i0 + i), seed) - lp);
    s[i0 + i] += (float)(amplitude * std::exp(-t * decay) * lp);
  }
}

void thud(std::vector<float>& s, double f, uint32_t seed) {
  for (size_t i = 0; i < s.size(); i++) {
    double t = (double)i / RATE;
    // The factor falls from 2.5 to 1, so a 60 Hz thud opens at 150 Hz and settles at 60.
    double pitch = f * (1.0 + 1.5 * std::exp(-t * 30));
    s[i] += (float)(std::exp(-t * 12) * std::sin(TAU * pitch * t));
  }
  burst(s, 0, 0.08, 0.6, 40, 2500, seed);
}

void metal(std::vector<float>& s, const double* partials, int count, double decay) {
  // Higher partials start weaker and die sooner: decay 9 becomes 9, 12.6, 16.2 and 19.8 across
  // four.
  for (int k = 0; k < count; k++) tone(s, 0, s.size() / (double)RATE, partials[k], 1.0 / (k + 1), decay * (1 + 0.4 * k));
}

void crackle(std::vector<float>& s, int clicks, uint32_t seed) {
  double length = s.size() / (double)RATE;
  for (int k = 0; k < clicks; k++) {
    double at = hash01(k, 1, seed) * length * 0.8;
    burst(s, at, 0.03, 0.4 + 0.6 * hash01(k, 2, seed), 120, 4000, seed + k);
  }
}

bool write(const std::string& dir, const char* name, const std::vector<float>& s, float peak) {
  if (writeWav(dir + "/" + name, RATE, 1, toPcm(s, peak))) return true;
  fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
  return false;
}

}  // namespace

bool makeSounds(const std::string& dir) {
  bool ok = true;
  // The &= form still runs the write after a failure, so one bad file does not stop the rest.
  ok &= write(dir, "engine_idle.wav", engine(36, 12, 1.0, 0.0, 0.5), 0.7f);
  ok &= write(dir, "engine_accelerate.wav", engine(52, 16, 0.6, 0.0, 0.5), 0.7f);
  ok &= write(dir, "engine4_idle.wav", engine(28, 14, 0.8, 0.6, 0.5), 0.7f);
  ok &= write(dir, "engine4_accelerate.wav", engine(44, 18, 0.5, 0.5, 0.5), 0.7f);
  ok &= write(dir, "skid.wav", noiseLoop(1200, 300, 1.0, 7), 0.6f);
  ok &= write(dir, "friction.wav", noiseLoop(0, 120, 1.0, 8), 0.6f);

  std::vector<float> s = silence(1.1);
  const double failed[4] = {440.0, 349.2, 293.7, 220.0};
  for (int k = 0; k < 4; k++) tone(s, 0.25 * k, 0.3, failed[k], 1.0, 3, true);
  ok &= write(dir, "mission_failed.wav", s, 0.8f);

  s = silence(1.0);
  const double win[4] = {523.3, 659.3, 784.0, 1046.5};
  // Notes 0.13 s apart and 0.16 s long overlap slightly; the held fourth ends at 0.94 s, inside
  // the buffer.
  for (int k = 0; k < 4; k++) tone(s, 0.13 * k, k == 3 ? 0.55 : 0.16, win[k], 1.0, k == 3 ? 3 : 8, true);
  ok &= write(dir, "win.wav", s, 0.8f);

  s = silence(0.15);
  burst(s, 0, 0.15, 1.0, 30, 6000, 12);
  ok &= write(dir, "crack.wav", s, 0.9f);

  s = silence(0.35);
  thud(s, 60, 13);
  ok &= write(dir, "front.wav", s, 0.9f);
  s = silence(0.35);
  thud(s, 80, 14);
  ok &= write(dir, "back.wav", s, 0.9f);

  s = silence(0.6);
  const double clank[4] = {523, 1230, 1870, 2710};
  metal(s, clank, 4, 9);
  burst(s, 0, 0.05, 1.0, 60, 8000, 15);
  ok &= write(dir, "wheelbreakoff.wav", s, 0.8f);

  s = silence(0.6);
  tone(s, 0, 0.6, 220, 1.0, 0.5, true);
  tone(s, 0, 0.6, 277.2, 0.8, 0.5, true);
  ok &= write(dir, "truckfart.wav", s, 0.7f);

  s = silence(0.5);
  crackle(s, 14, 16);
  burst(s, 0, 0.2, 0.5, 15, 1500, 17);
  ok &= write(dir, "woodbreak.wav", s, 0.9f);

  s = silence(0.2);
  crackle(s, 5, 18);
  ok &= write(dir, "smallwood.wav", s, 0.8f);

  s = silence(1.0);
  const double clang[4] = {400, 1010, 1660, 2400};
  metal(s, clang, 4, 4);
  ok &= write(dir, "breaksign.wav", s, 0.8f);

  s = silence(0.45);
  burst(s, 0, 0.45, 0.7, 5, 9000, 19);
  burst(s, 0, 0.02, 1.0, 200, 3000, 20);
  ok &= write(dir, "activator.wav", s, 0.7f);

  s = silence(1.5);
  burst(s, 0, 1.5, 1.0, 2.5, 400, 21);
  for (int k = 0; k < 6; k++) {
    std::vector<float> c = silence(0.4);
    const double parts[3] = {300.0 + 170 * k, 820.0 + 230 * k, 1500.0 + 90 * k};
    metal(c, parts, 3, 10);
    // Each clang starts within the first second and lasts 0.4 s, so it ends before the 1.5 s
    // buffer does.
    int at = (int)(hash01(k, 1, 22) * RATE * 1.0);
    for (size_t i = 0; i < c.size() && at + i < s.size(); i++) s[at + i] += 0.4f * c[i];
  }
  ok &= write(dir, "fallapart.wav", s, 0.8f);
  return ok;
}
