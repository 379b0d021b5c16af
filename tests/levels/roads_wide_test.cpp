// Roads whose dots lie very far apart (a level file can say anything) load, and their pieces
// become sound scene objects. How fast they load is a row of the benchmarks. Dots within the
// world's coordinate range give closed pieces.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "levelfixture.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/roads.h"

namespace {

struct WideRoadCase {
    const char* file;
    bool withinWorld; // every dot within the coordinates a mesh may have
    bool solid;       // some piece becomes an object
    const char* name;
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
            if (GetParam().withinWorld) {
                EXPECT_TRUE(bridges[r].meshes[i].validate(32767)) << "road " << r << " piece " << i;
            }
            pieces++;
        }
    EXPECT_GT(pieces, 0);

    // Split and prepared, every piece is a static object of positive volume.
    Scene& s = *mainScene;
    int before = s.objectCount();
    finishLevelLoad();
    EXPECT_EQ(s.objectCount() > before, GetParam().solid) << s.objectCount() - before << " pieces";
    for (int i = before; GetParam().withinWorld && i < s.objectCount(); i++) {
        pmesh& part = s.objs[i].parts[0];
        vec3 c;
        float v = part.volumeAndCentroid(c, part.verts);
        EXPECT_TRUE(v > 0 && std::isfinite(v)) << "object " << i << " volume " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(FarApartDots, WideRoads,
                         // Pieces far outside the world or that far apart would need face
                         // hashes out of all proportion: none is kept.
                         ::testing::Values(WideRoadCase{"road-far-dots.trk", false, false, "FarOutside"},
                                           WideRoadCase{"road-long-within-bounds.trk", true, true, "WithinWorld"},
                                           // A road without width has no volume to keep.
                                           WideRoadCase{"road-two-dots-131km.trk", false, false, "TwoDots131km"},
                                           WideRoadCase{"road-two-roads-327km.trk", true, true, "TwoRoads327km"},
                                           WideRoadCase{"road-four-dots-14000km.trk", false, false,
                                                        "FourDots14000km"}),
                         [](const ::testing::TestParamInfo<WideRoadCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
