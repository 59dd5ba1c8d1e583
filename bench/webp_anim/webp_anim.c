/* The frames of an animated WebP file decoded in turn with libwebpdemux's
   animation decoder (WebPAnimDecoderGetNext over the frames, to RGBA),
   PASSES times over (1 unless given), going back to the first frame as a
   looping animation does.  Prints the canvas size in pixels once per frame
   decoded.  */

#include <webp/demux.h>

#include "../c_peer.h"

int
main (int argc, char **argv)
{
  if (argc != 2 && argc != 3)
    {
      fprintf (stderr, "usage: %s FILE.webp [PASSES]\n", argv[0]);
      return 2;
    }
  int passes = argc == 3 ? atoi (argv[2]) : 1;
  size_t length;
  char *bytes = peer_read_file (argv[1], &length);

  WebPData data = { (const uint8_t *) bytes, length };
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit (&options);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder *decoder = WebPAnimDecoderNew (&data, &options);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo (decoder, &info))
    {
      fprintf (stderr, "%s: not an animation\n", argv[1]);
      return 1;
    }
  int frames = 0;
  for (int pass = 0; pass < passes; pass++)
    {
      WebPAnimDecoderReset (decoder);
      while (WebPAnimDecoderHasMoreFrames (decoder))
        {
          uint8_t *canvas;
          int timestamp;
          if (!WebPAnimDecoderGetNext (decoder, &canvas, &timestamp))
            {
              fprintf (stderr, "%s: frame %d cannot be decoded\n", argv[1], frames);
              return 1;
            }
          frames++;
        }
    }
  for (int i = 0; i < frames; i++)
    printf ("%u %u\n", info.canvas_width, info.canvas_height);
  WebPAnimDecoderDelete (decoder);
  free (bytes);
  return 0;
}
