/* The peer of the tree-sitter benchmark: the library alone, with the same
   grammar.  Parse data.json, then for each offset of edits.txt insert one
   "x" there, edit the tree and reparse incrementally.  Prints the root's
   end byte and the array's named child count, then the seconds taken.

   With "query" after DIR, the peer of the query benchmark instead: parse
   data.json, then run the query "(string) @s" over the root 100 times
   with one query cursor, counting the captures of every match.  Prints
   the count of one pass, then the seconds taken by the 100 passes.

   Usage: bench_treesit_driver DIR [query]  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tree_sitter/api.h>

const TSLanguage *tree_sitter_json (void);

static char *
read_file (const char *dir, const char *name, size_t *len)
{
  char path[4096];
  snprintf (path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen (path, "rb");
  if (!f)
    {
      perror (path);
      exit (1);
    }
  fseek (f, 0, SEEK_END);
  long n = ftell (f);
  fseek (f, 0, SEEK_SET);
  /* Room for the 1,000 inserted bytes.  */
  char *buf = malloc (n + 1001);
  if (!buf || fread (buf, 1, n, f) != (size_t) n)
    exit (1);
  fclose (f);
  *len = n;
  return buf;
}

static int
query_main (const char *dir)
{
  size_t len;
  char *text = read_file (dir, "data.json", &len);
  TSParser *parser = ts_parser_new ();
  ts_parser_set_language (parser, tree_sitter_json ());
  TSTree *tree = ts_parser_parse_string (parser, NULL, text, len);
  TSNode root = ts_tree_root_node (tree);

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  const char *source = "(string) @s";
  uint32_t error_offset;
  TSQueryError error_type;
  TSQuery *query = ts_query_new (tree_sitter_json (), source, strlen (source), &error_offset,
                                 &error_type);
  if (!query)
    return 1;
  TSQueryCursor *cursor = ts_query_cursor_new ();
  unsigned long count = 0;
  for (int pass = 0; pass < 100; pass++)
    {
      count = 0;
      ts_query_cursor_exec (cursor, query, root);
      TSQueryMatch match;
      while (ts_query_cursor_next_match (cursor, &match))
        count += match.capture_count;
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  printf ("%lu\n%.6f\n", count, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  ts_query_cursor_delete (cursor);
  ts_query_delete (query);
  ts_tree_delete (tree);
  ts_parser_delete (parser);
  free (text);
  return 0;
}

int
main (int argc, char **argv)
{
  if (argc == 3 && strcmp (argv[2], "query") == 0)
    return query_main (argv[1]);
  if (argc != 2)
    return 2;
  size_t len, elen;
  char *text = read_file (argv[1], "data.json", &len);
  char *edits = read_file (argv[1], "edits.txt", &elen);
  edits[elen] = 0;

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  TSParser *parser = ts_parser_new ();
  ts_parser_set_language (parser, tree_sitter_json ());
  TSTree *tree = ts_parser_parse_string (parser, NULL, text, len);
  for (char *p = edits; *p;)
    {
      char *end;
      unsigned long pos = strtoul (p, &end, 10);
      p = end + (*end == '\n');
      memmove (text + pos + 1, text + pos, len - pos);
      text[pos] = 'x';
      len++;
      TSInputEdit edit = { pos, pos, pos + 1, { 0, 0 }, { 0, 0 }, { 0, 0 } };
      ts_tree_edit (tree, &edit);
      TSTree *next = ts_parser_parse_string (parser, tree, text, len);
      ts_tree_delete (tree);
      tree = next;
      ts_tree_root_node (tree);
    }
  TSNode root = ts_tree_root_node (tree);
  unsigned end_byte = ts_node_end_byte (root);
  unsigned count = ts_node_named_child_count (ts_node_named_child (root, 0));
  clock_gettime (CLOCK_MONOTONIC, &t1);
  printf ("%u %u\n%.6f\n", end_byte, count,
          (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  ts_tree_delete (tree);
  ts_parser_delete (parser);
  free (text);
  free (edits);
  return 0;
}
