/*
 * Installs the level edit, road, vehicle step and mechanism hooks in one call.
 */
#include "levels/simhooks.h"

#include "levels/leveledits.h"
#include "levels/roads.h"
#include "vehicles/actuators.h"
#include "vehicles/driving.h"

void installSimulationHooks() {
  installLevelEditHooks();
  installRoadHooks();
  installVehicleStep();
  installMechanismHooks();
}
