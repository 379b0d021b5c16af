#pragma once
// The driving model: once per physics step, before collisions, every car block of the scene is
// updated in array order. A vehicle block turns its driver's eight input bytes (forward,
// brake, boost, backward, left, right, horn, end marker) into steering, suspension, drive,
// brake and differential impulses, feeds the engine sound, sounds the horn and publishes the
// frames the driving camera follows. Each input byte above 127 draws the scene's generator
// once per step, so recorded runs depend on the input even where it changes nothing else.

#include <cstdint>

struct FullCar;
struct Scene;

// Every block in array order, then the status log is turned on again.
void updateAllCars(Scene& scene);
// One block: mechanism kinds go to their hooks, vehicles to the driving model.
void updateFullCar(FullCar& car, Scene& scene);
// Makes the physics step drive the car blocks.
void installVehicleStep();

// Steering limit m (radians) for the wheelbase L, the chassis speed and its lateral and forward
// components, the current steering and the description's speed factor. At exactly zero speed
// it is negative (atan2 of L and -0), which the upper clamp of 0.93 leaves alone.
float steeringLimit(int physicsVersion, float wheelbase, float speed, float lat, float fwd, float steering,
                    float speedFactor, uint8_t boostByte);

// Whether a throttle input t (forward minus backward, -1..1) asks to reverse the direction the
// driven wheels turn, so that it brakes instead: from version 20 on the smoothed spin decides
// (negative spin is forward), before it the extremes lo and hi of the driven wheels' spins.
bool reversingDirection(int physicsVersion, float t, float wheelSpin, float lo, float hi);
