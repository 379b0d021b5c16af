// Makes every asset the game reads: the texture table's JPEGs, the WAV sounds and the music.
//   hb-assetgen <output directory>
//   hb-assetgen --contact-sheet <asset directory> <picture.png>   (the 30 textures on one page)
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "assetgen.h"

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--contact-sheet") == 0) return makeContactSheet(argv[2], argv[3]) ? 0 : 1;
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output directory>\n       %s --contact-sheet <asset directory> <out.png>\n", argv[0], argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  bool ok = makeTextures(dir) && makeSounds(dir) && makeMusic(dir);
  return ok ? 0 : 1;
}
