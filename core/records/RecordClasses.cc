// Registers the record classes that Python may hold as object proxies, when this library
// loads.
#include "RootBridgeClassRegistry.h"
#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "core/records/Spill.hh"

namespace {

// Constructing these constants does the registering, so they matter although nothing here reads
// them. They are initialised from top to bottom, but their order against the globals of other
// source files is not fixed. Each name is plain text, so renaming a class means changing it by
// hand.
const RootBridge::RegisterClass<ZANT::Data> kData("ZANT::Data");
const RootBridge::RegisterClass<ZANT::Spill> kSpill("ZANT::Spill");
const RootBridge::RegisterClass<ZANT::JobHeaderData> kJobHeader("ZANT::JobHeaderData");
const RootBridge::RegisterClass<ZANT::JobFooterData> kJobFooter("ZANT::JobFooterData");
const RootBridge::RegisterClass<ZANT::RunHeaderData> kRunHeader("ZANT::RunHeaderData");
const RootBridge::RegisterClass<ZANT::RunFooterData> kRunFooter("ZANT::RunFooterData");
const RootBridge::RegisterClass<ZANT::ImageData> kImage("ZANT::ImageData");

}  // namespace
