// Registration of the online level handlers.
#include "online/onlinelevels.h"

#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "online/users.h"

void installOnlineLevels() {
    serverMessageHandlers[SK_LevelInfo] = handleLevelInfo;
    serverMessageHandlers[SK_LevelListPage] = handleListPage;
    serverMessageHandlers[SK_UsersOnline] = handleUsersOnline;
    serverMessageHandlers[SK_RatingGrant] = handleRatingGrant;
    serverMessageHandlers[SK_VehicleData] = handleVehicleData;
    serverMessageHandlers[SK_VehicleNames] = handleVehicleNames;
    serverMessageHandlers[SK_ServerImage] = handleServerImage;
    vehicleDataRequest = requestLevelVehicleData;
}
