#pragma once

class DEActor3D;

// Includes in the selection (or leaves out) the deformer props that act on
// the actor through its deformer-prop channels, with their zone props and
// base props; for a deformer prop also its own zones and base. The actor
// itself is not touched.
void IncludeAttachedDeformers(DEActor3D* actor, bool include);
