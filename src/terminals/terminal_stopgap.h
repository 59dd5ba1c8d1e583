// STOPGAP: the face service the terminals call before realized faces
// exist.  See src/stopgaps.txt.
#pragma once

struct frame;

// Free the faces realized for F.  No frame has any yet.
void free_frame_faces (struct frame *f);
