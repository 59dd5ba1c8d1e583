/* The frames of an animated WebP file decoded in turn with libwebpdemux's
   animation decoder (WebPAnimDecoderGetNext over the frames, to RGBA).
   Prints the canvas size in pixels once per frame, then the seconds that
   reading the file and decoding took.  */

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webp/demux.h>

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE.webp\n", argv[0]);
      return 2;
    }
  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  FILE *file = fopen (argv[1], "rb");
  if (!file)
    {
      perror (argv[1]);
      return 1;
    }
  fseek (file, 0, SEEK_END);
  long length = ftell (file);
  rewind (file);
  uint8_t *bytes = malloc ((size_t) length);
  if (!bytes || fread (bytes, 1, (size_t) length, file) != (size_t) length)
    {
      fprintf (stderr, "%s: cannot read\n", argv[1]);
      return 1;
    }
  fclose (file);

  WebPData data = { bytes, (size_t) length };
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
  long sum = 0;
  while (WebPAnimDecoderHasMoreFrames (decoder))
    {
      uint8_t *canvas;
      int timestamp;
      if (!WebPAnimDecoderGetNext (decoder, &canvas, &timestamp))
        {
          fprintf (stderr, "%s: frame %d cannot be decoded\n", argv[1], frames);
          return 1;
        }
      sum += canvas[0];
      frames++;
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  for (int i = 0; i < frames; i++)
    printf ("%u %u\n", info.canvas_width, info.canvas_height);
  printf ("%.6f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  WebPAnimDecoderDelete (decoder);
  free (bytes);
  return sum >= 0 ? 0 : 1;
}
