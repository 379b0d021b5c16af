/*
 * Zero-fills new contact rows and cache records; holds the push scale.
 */
#include "geometry/contact.h"

#include <cstring>

float pushingForceFactor = 0.05f;

Contact::Contact() {
  memset((void*)this, 0, sizeof *this);
  // Must follow the memset, which would wipe it.
  invMass.setIdentity();
}

ContactCacheRecord::ContactCacheRecord() { memset((void*)this, 0, sizeof *this); }
