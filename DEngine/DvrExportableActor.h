#pragma once

class DEActor3D;

// Whether the scene SDK exports an actor's geometry: it has polygons and
// vertices, is switched on, and is no base prop, deformer prop, zone prop,
// force field or joint zone. Lives with the scene engine because it reads
// the actor record, which the SDK's own library does not link.
bool DvrExportableActor(DEActor3D* actor);
