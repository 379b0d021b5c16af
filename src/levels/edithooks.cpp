// Hands the level code's hooks to the roads, the object edits and the extended set.

#include "levels/extendedset.h"
#include "levels/leveledits.h"
#include "levels/levels.h"
#include "levels/roads.h"

void installLevelEditHooks()
{
    installRoadHooks();
    levelHooks.rotateSelection = rotateSelection;
    levelHooks.mergeObjects = mergeObjects;
    levelHooks.readObjectRecords = readObjectRecords;
    levelHooks.mirrorLevelX = mirrorLevelX;
    levelHooks.addExtendedSet = addExtendedSet;
}
