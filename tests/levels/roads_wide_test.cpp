// Roads whose dots lie very far apart (a level file can say anything) must load quickly: their
// huge faces stay out of the face hash, and the crossing tests check every face of the segment
// instead. Dots within the world's coordinate range still give closed pieces.

#include <gtest/gtest.h>

#include <string>

#include "levelfixture.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/roads.h"

namespace {

struct WideRoadCase {
    const char* file;
    bool withinWorld; // every dot within the coordinates a mesh may have
};

struct WideRoads : ::testing::TestWithParam<WideRoadCase> {
    void SetUp() override
    {
        installLevelEditHooks();
        installRoadHooks();
        forgetEditorBackup();
        resetLevelState();
    }
};

TEST_P(WideRoads, LoadAndBuildClosedPieces)
{
    std::string path = std::string(HB_SOURCE_DIR) + "/tests/levels/data/" + GetParam().file;
    ASSERT_TRUE(loadLevelFile(path.c_str()));
    ASSERT_GT(bridges.size(), 0);
    int pieces = 0;
    for (int r = 0; r < bridges.size(); r++)
        for (int i = 0; i < bridges[r].meshes.size(); i++) {
            if (GetParam().withinWorld)
                EXPECT_TRUE(bridges[r].meshes[i].validate(32767)) << "road " << r << " piece " << i;
            pieces++;
        }
    EXPECT_GT(pieces, 0);
}

INSTANTIATE_TEST_SUITE_P(FarApartDots, WideRoads,
                         ::testing::Values(WideRoadCase{"road-far-dots.trk", false},
                                           WideRoadCase{"road-long-within-bounds.trk", true}),
                         [](const ::testing::TestParamInfo<WideRoadCase>& info) {
                             return std::string(info.param.withinWorld ? "WithinWorld" : "FarOutside");
                         });

} // namespace
