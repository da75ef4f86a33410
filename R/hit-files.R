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
                    show_text(path), length(out) + 1L, conditionMessage(e)))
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
  # The extension, read byte by byte: a name that is not valid text has one too.
  ext <- if (grepl("[.][[:alnum:]]+$", file, useBytes = TRUE)) {
    tolower(sub("^.*[.]([[:alnum:]]+)$", "\\1", file, useBytes = TRUE))
  } else {
    ""
  }
  format <- names(hit_file_formats)[vapply(hit_file_formats, function(f) ext %in% f$extensions,
                                           logical(1))]
  if (!length(format)) {
    abort(sprintf("`file` (\"%s\") must end in .bed, .gff3 (or .gff) or .rds: its extension says what is written.",
                  show_text(file)), call)
  }
  needs <- hit_file_formats[[format]]$needs
  if (!is.null(needs)) need_package(needs, sprintf("writing %s", toupper(format)), call)
  if (!dir.exists(dirname(file))) {
    abort(sprintf("`file` (\"%s\"): its directory does not exist.", show_text(file)), call)
  }
  check_hit_file_writable(file, hit_file_formats[[format]]$raw, resume, call)
  list(path = file, format = format, resume = resume)
}

# The files of a run can be written, tried before any work: `file`, its
# record and for RDS its chunks. A run makes them anew in the directory of
# `file` (a probe file is made there and removed), or with `resume` appends
# to those that are there (each is opened for appending, which leaves it as
# it was).
check_hit_file_writable <- function(file, raw, resume, call) {
  refuse <- function(reason) {
    abort(sprintf("`file` (\"%s\") cannot be written: %s.", show_text(file), reason), call)
  }
  # The reason file() gives when it cannot open `path`, or NULL.
  open_fails <- function(path) {
    tryCatch({
      close(file(path, "ab"))
      NULL
    }, warning = function(w) conditionMessage(w), error = function(e) conditionMessage(e))
  }
  # file() words it "cannot open file '<path>': <reason>".
  os_reason <- function(message) show_text(sub("^cannot open file '.*': ", "", message))
  paths <- c(file, if (raw) paste0(file, ".chunks"), paste0(file, ".progress"))
  for (path in paths) {
    if (dir.exists(path)) refuse(sprintf("\"%s\" is a directory", show_text(path)))
    if (resume && file.exists(path)) {
      failed <- open_fails(path)
      if (!is.null(failed)) {
        refuse(sprintf("\"%s\" cannot be opened for writing (%s)", show_text(path),
                       os_reason(failed)))
      }
    }
  }
  probe <- tempfile(".qorvan-probe-", dirname(file))
  failed <- open_fails(probe)
  unlink(probe)
  if (!is.null(failed)) {
    refuse(sprintf("no file can be created in \"%s\" (%s)", show_text(dirname(file)),
                   os_reason(failed)))
  }
  invisible()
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
                    show_text(request$path)), call)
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
                  show_text(request$path), show_text(basename(out$progress))), call)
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

# The scan written to `output$path` chunk by chunk, in chunk order: each
# chunk is written when its tasks have finished and the chunks before it are
# written, and its results are then dropped. With `resume` (or BPREDO, whose
# results for chunks already written are markers) the chunks in the file are
# not scanned again. Gives the thresholds, invisibly.
write_hits <- function(tasks, n_chunks, output, key, shape, BPPARAM, BPREDO, progress, call) {
  chunk_of <- vapply(tasks, `[[`, numeric(1), "chunk")
  if (length(BPREDO)) {
    check_redo_fingerprints(BPREDO, tasks, call)
    output$resume <- TRUE
  }
  out <- open_hit_file(output, key, call)
  finished <- FALSE
  on.exit(if (!finished) abandon_hit_file(out), add = TRUE)
  raw <- out$format$raw
  thresholds <- attr(shape(list(), ranges = FALSE), "thresholds")
  state <- new.env(parent = emptyenv())
  state$values <- vector("list", length(tasks))
  state$left <- tabulate(chunk_of, n_chunks)
  state$left[seq_len(out$done)] <- 0L
  put_chunk <- function(chunk, values) {
    if (raw) return(write_hit_chunk(out, chunk, values, integer(nrow(thresholds))))
    hits <- shape(values, ranges = TRUE)
    write_hit_chunk(out, chunk, hits,
                    tabulate(as.integer(S4Vectors::mcols(hits)$matrix), nrow(thresholds)))
  }
  write_ready <- function() {
    written <- integer(0)
    while (out$done < n_chunks && state$left[out$done + 1L] == 0L) {
      ts <- which(chunk_of == out$done + 1L)
      put_chunk(out$done + 1L, state$values[ts])
      state$values[ts] <- list(NULL)
      written <- c(written, ts)
    }
    written
  }
  on_result <- function(t, value) {
    state$values[[t]] <- value
    state$left[chunk_of[t]] <- state$left[chunk_of[t]] - 1L
    write_ready()
  }
  todo <- which(chunk_of > out$done)
  if (is.null(BPPARAM)) {
    result_of <- run_hit_tasks(tasks, NULL, list(), progress, call)
    for (t in todo[order(chunk_of[todo])]) on_result(t, result_of(t))
  } else {
    redo <- lapply(tasks, function(task) {
      lost_worker_error("not run")
    })
    written <- which(chunk_of <= out$done)
    redo[written] <- lapply(tasks[written], function(task) {
      list(fingerprint = task$fingerprint, value = task_put_away)
    })
    if (length(BPREDO)) {
      held <- which(BiocParallel::bpok(BPREDO) & chunk_of > out$done)
      held <- held[!vapply(BPREDO[held], function(r) inherits(r$value, "qorvan_put_away"),
                           logical(1))]
      redo[held] <- BPREDO[held]
      for (t in held) {
        for (w in on_result(t, BPREDO[[t]]$value)) redo[[w]]$value <- task_put_away
      }
    }
    # The results that the jobs of a killed session saved in the registry's
    # directory, each for the task whose fingerprint it carries.
    if (output$resume) {
      open_tasks <- which(chunk_of > out$done & !BiocParallel::bpok(redo))
      saved <- saved_task_results(BPPARAM, tasks, open_tasks)
      for (t in open_tasks[!vapply(saved[open_tasks], is.null, logical(1))]) {
        redo[[t]] <- saved[[t]]
        for (w in on_result(t, saved[[t]]$value)) redo[[w]]$value <- task_put_away
      }
      check_registry_left(BPPARAM, redo, call)
    }
    run_hit_tasks(tasks, BPPARAM, redo, progress, call, on_result = on_result)
  }
  whole <- function() shape(unlist(read_raw_chunks(out$path), recursive = FALSE))
  if (raw) {
    result <- whole()
    thresholds <- attr(result, "thresholds") %||% S4Vectors::metadata(result)$thresholds
    whole <- function() result
  } else {
    thresholds$hits <- out$counts %||% integer(nrow(thresholds))
    thresholds$qValue <- "not written"
  }
  finish_hit_file(out, whole)
  finished <- TRUE
  invisible(thresholds)
}

# batchtools makes a registry only in a new directory: tasks left to run on
# a BatchtoolsParam whose registry's directory still holds the registry of a
# killed session (saveregistry = FALSE) cannot start. The results taken
# from it are in the file by now, as far as their chunks are whole.
check_registry_left <- function(BPPARAM, redo, call) {
  if (!methods::is(BPPARAM, "BatchtoolsParam") || all(BiocParallel::bpok(redo)) ||
      BiocParallel::bpisup(BPPARAM) || isTRUE(BPPARAM$saveregistry)) {
    return(invisible())
  }
  file_dir <- BPPARAM$registryargs$file.dir
  if (is.character(file_dir) && length(file_dir) == 1 && !is.na(file_dir) &&
      file.exists(file.path(file_dir, "registry.rds"))) {
    abort(sprintf("`BPPARAM`'s registry directory (\"%s\") still holds the registry of the run that stopped, and batchtools starts a registry only in a new directory: %d tasks are left to run. Resume with saveregistry = TRUE in BatchtoolsParam() (the registry then goes beside it), or remove the directory.",
                  show_text(file_dir), sum(!BiocParallel::bpok(redo))), call)
  }
  invisible()
}

# A text file of hits holds one hit per line and its fields between tabs: a
# sequence or matrix name holding a tab or a line break would cut a hit in
# two, so a BED or GFF3 `file` refuses one, before any scanning.
check_file_names <- function(output, seqnames, mat_names, call) {
  if (is.null(output) || hit_file_formats[[output$format]]$raw) return(invisible())
  for (what in c("sequence", "matrix")) {
    names_of <- if (what == "sequence") seqnames else mat_names
    bad <- which(grepl("[\t\r\n]", names_of, useBytes = TRUE))
    if (length(bad)) {
      abort(sprintf("A %s `file` holds one hit per line, its fields between tabs, but the %s name \"%s\" holds a tab or a line break: rename it, or write an RDS file.",
                    toupper(output$format), what, encodeString(names_of[bad[1]])), call)
    }
  }
  invisible()
}
