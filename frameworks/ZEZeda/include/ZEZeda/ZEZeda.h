#pragma once
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Delegates.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/Session.h"
