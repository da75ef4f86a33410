# Hits written to a file as the scan runs: findHits(file = ). Each chunk's
# hits are written when every task of the chunk has finished and every
# chunk before it is written, so the file grows chunk by chunk in the order
# of the chunks, and within a chunk in the order of the in-memory result.
#
# Beside the file, "<file>.progress" records the run: a first line with the
# call's key (a hash of its matrices, cuts, strands and chunks), then one line
# per chunk written, "<chunk> <bytes> <hits>": the size of the file after it
# and the hits of each matrix written so far, comma-separated. The
# record is removed when the run ends well. A run that stops (an error, an
# interrupt, a lost worker) cuts the file back to its last whole chunk; one
# that is killed leaves the record, and `resume = TRUE` cuts the file back to
# it and scans the chunks after it.

# One entry per format, found by the file's extension: `write(hits, path)`
# appends one chunk's hits (a GRanges without qValue, or for "rds" the raw
# task values of the chunk) to `path`; `finish(path, shape)` ends the file,
# `shape()` giving the whole result where a format needs it.
hit_file_formats <- list(
  bed = list(extensions = "bed", needs = "rtracklayer", raw = FALSE,
             write = function(hits, path) write_bed_chunk(hits, path),
             finish = function(path, shape) invisible()),
  gff3 = list(extensions = c("gff3", "gff"), needs = "rtracklayer", raw = FALSE,
              write = function(hits, path) write_ranges_chunk(hits, path, "gff3"),
              finish = function(path, shape) invisible()),
  rds = list(extensions = "rds", needs = NULL, raw = TRUE,
             write = function(values, path) write_raw_chunk(values, path),
             finish = function(path, shape) finish_rds(path, shape))
)

# The columns of `hit_file_columns` (hit-table.R), as the format holds them.
write_ranges_chunk <- function(hits, path, format) {
  if (!length(hits)) return(invisible())
  S4Vectors::mcols(hits) <- S4Vectors::DataFrame(hit_file_fields(hits, format),
                                                 check.names = FALSE)
  rtracklayer::export(hits, path, format = format, append = file.exists(path) &&
                        file.size(path) > 0)
  invisible()
}

# BED6+3 lines, which rtracklayer::export() does not write (it leaves out
# columns past the standard ones): the footprint with a 0-based start, then
# the columns of `hit_file_columns$bed`, tab-separated; a double with 17
# significant digits, so that the exact score reads back as it is.
write_bed_chunk <- function(hits, path) {
  if (!length(hits)) return(invisible())
  fields <- lapply(hit_file_fields(hits, "bed"), function(x) {
    if (is.double(x)) sprintf("%.17g", x) else as.character(x)
  })
  lines <- do.call(paste, c(list(hit_column(hits, "seqId"), hit_column(hits, "start") - 1L,
                                 hit_column(hits, "end")),
                            fields[c("name", "score")], list(hit_column(hits, "strand")),
                            fields[setdiff(names(fields), c("name", "score"))],
                            sep = "\t"))
  con <- file(path, "ab")
  on.exit(close(con))
  writeLines(lines, con, useBytes = TRUE)
  invisible()
}

# An RDS file is written whole at the end: the chunks' task values are
# appended to "<file>.chunks" as they come, and the last step makes from them
# the result findHits() would return in memory, qValue included.
write_raw_chunk <- function(values, path) {
  con <- file(path, "ab")
  on.exit(close(con))
  serialize(values, con)
  invisible()
}

finish_rds <- function(path, shape) {
  saveRDS(shape(), paste0(path, ".partial"))
  file.rename(paste0(path, ".partial"), sub("\\.chunks$", "", path))
  unlink(path)
  invisible()
}

read_raw_chunks <- function(path) {
  if (!file.exists(path)) return(list())
  con <- file(path, "rb")
  on.exit(close(con))
  # Read to the end of the file: a chunk that cannot be read (a file cut
  # short, or damaged) is an error, never the end of the hits.
  size <- file.size(path)
  out <- list()
  while (seek(con) < size) {
    out[[length(out) + 1L]] <- tryCatch(unserialize(con), error = function(e) {
      abort(sprintf("The hits file \"%s\" is damaged: chunk %d cannot be read (%s).",
                    path, length(out) + 1L, conditionMessage(e)))
    })
  }
  out
}

# The format of `file` by its extension, checked with `resume` before any
# work.
check_hit_file <- function(file, resume, call) {
  resume <- check_flag(resume, "resume", call)
  if (is.null(file)) {
    if (resume) abort("`resume = TRUE` continues a run writing to `file`: pass `file` too.", call)
    return(NULL)
  }
  check_string(file, "file", call, null_ok = TRUE, note = "a file name, such as \"hits.bed\"")
  ext <- tolower(tools::file_ext(file))
  format <- names(hit_file_formats)[vapply(hit_file_formats, function(f) ext %in% f$extensions,
                                           logical(1))]
  if (!length(format)) {
    abort(sprintf("`file` (\"%s\") must end in .bed, .gff3 (or .gff) or .rds: its extension says what is written.",
                  file), call)
  }
  needs <- hit_file_formats[[format]]$needs
  if (!is.null(needs)) need_package(needs, sprintf("writing %s", toupper(format)), call)
  if (!dir.exists(dirname(file))) {
    abort(sprintf("`file` (\"%s\"): its directory does not exist.", file), call)
  }
  list(path = file, format = format, resume = resume)
}

# Starts the file of a run, or with `resume` finds where the run stopped and
# cuts the file back to its last whole chunk. Gives the writer's state, with
# `done` the number of chunks already written.
open_hit_file <- function(request, key, call) {
  fmt <- hit_file_formats[[request$format]]
  out <- new.env(parent = emptyenv())
  out$format <- fmt
  out$progress <- paste0(request$path, ".progress")
  out$target <- request$path
  out$path <- if (fmt$raw) paste0(request$path, ".chunks") else request$path
  out$done <- 0L
  if (request$resume && file.exists(out$progress)) {
    record <- readLines(out$progress)
    if (!length(record) || record[1] != key) {
      abort(sprintf("`file` (\"%s\") was written by a call with other matrices, sequences, cuts or chunks: pass the arguments (and backend) of that call, or resume = FALSE to write it again.",
                    request$path), call)
    }
    marks <- strsplit(record[-1], " ", fixed = TRUE)
    bytes <- 0
    if (length(marks)) {
      last <- marks[[length(marks)]]
      out$done <- as.integer(last[1])
      bytes <- as.numeric(last[2])
      out$counts <- as.integer(strsplit(last[3], ",", fixed = TRUE)[[1]])
    }
    cut_file(out$path, bytes)
  } else if (request$resume && file.exists(request$path)) {
    abort(sprintf("`resume = TRUE`, but `file` (\"%s\") holds no unfinished run (it has no \"%s\" record): remove it, or pass resume = FALSE to write it again.",
                  request$path, basename(out$progress)), call)
  } else {
    unlink(out$path)
    if (!fmt$raw) file.create(out$path)
    writeLines(key, out$progress)
  }
  out$bytes <- if (file.exists(out$path)) file.size(out$path) else 0
  out
}

# Cuts a file back to `bytes` bytes.
cut_file <- function(path, bytes) {
  if (!file.exists(path)) return(invisible())
  if (bytes == 0) {
    unlink(path)
    return(invisible())
  }
  if (file.size(path) > bytes) {
    con <- file(path, "r+b")
    on.exit(close(con))
    seek(con, bytes, rw = "write")
    truncate(con)
  }
  invisible()
}

# Appends chunk `chunk`, with `counts` hits of each matrix, and records it.
write_hit_chunk <- function(out, chunk, hits, counts) {
  out$format$write(hits, out$path)
  out$bytes <- if (file.exists(out$path)) file.size(out$path) else 0
  out$counts <- (out$counts %||% 0L) + counts
  cat(sprintf("%d %.0f %s\n", chunk, out$bytes, paste(out$counts, collapse = ",")),
      file = out$progress, append = TRUE)
  out$done <- chunk
  invisible()
}

# A run that stopped leaves its file at the last whole chunk.
abandon_hit_file <- function(out) {
  cut_file(out$path, out$bytes)
  invisible()
}

finish_hit_file <- function(out, shape) {
  out$format$finish(out$path, shape)
  unlink(out$progress)
  invisible()
}
