// Test helper: a sample level as the editor publishes it, kept in the level map under a server
// id and chosen in the menu the way a player picks a server level before it starts online.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "online/levelinfo.h"
#include "online/protocol/protocol.h"
#include "online/scenecache.h"

// A sample level's published log.
inline std::vector<uint8_t> publishedSample(const char* name) {
  std::string path = std::string(HB_SOURCE_DIR) + "/levels/" + name + ".trk";
  EXPECT_TRUE(loadLevelFile(path.c_str())) << path;
  EXPECT_TRUE(serializeLevel());
  return std::vector<uint8_t>(levelOps.data.data(), levelOps.data.data() + levelOps.size());
}

// The level map holding only `ops` as level `id`, as a download leaves it, and the menu's
// choices set for a plain online run of it.
inline void chooseServerLevel(int32_t id, const std::vector<uint8_t>& ops) {
  levelMapClear();
  freeSceneCache();
  levelinfo& info = levelMapGet(id);
  info.ops.resize(ops.size() + 4);
  writeU32(info.ops.data(), (uint32_t)ops.size());
  memcpy(info.ops.data() + 4, ops.data(), ops.size());
  info.start = levelStart;

  currentLevelId = id;
  selectedVehicle = 0;
  hardMode = 0;
  replayState = 0;
  testDrive = 0;
  uiMode = UiMenu;
}
