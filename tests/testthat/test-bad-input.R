# Every kind of R object in every argument position ends in an R error or a
# data frame, and a normal call afterwards gives the normal result.

odd_objects <- function() {
  methods::setClass("QorvanProbe", representation(x = "numeric"), where = globalenv())
  m <- acgt_matrix()
  with_dimnames <- function(value) {
    x <- m
    attr(x, "dimnames") <- value
    x
  }
  latin1 <- "caf\xe9TT"
  Encoding(latin1) <- "latin1"
  raw_bytes <- "GA\xffTT"
  Encoding(raw_bytes) <- "bytes"
  list(
    NULL, NA, NA_integer_, NA_real_, NA_character_, NA_complex_,
    logical(0), integer(0), numeric(0), character(0), complex(0), raw(0),
    list(), list(1, "A"), new.env(), sum, function(x) x, quote(x), quote(f(x)),
    methods::new("QorvanProbe", x = 1), data.frame(A = 1:2, C = 3:4),
    array(1:4, 4), array(1:8, c(2, 2, 2)), factor(c("GATTACA", "CC")),
    matrix(TRUE, 2, 2), matrix(1L, 2, 2), matrix(1, 2, 2), matrix(1i, 2, 2),
    matrix("A", 2, 2), matrix(as.raw(1), 2, 2), matrix(list(1, 2, 3, 4), 2, 2),
    matrix(numeric(0), 0, 0), with_dimnames(list(c("a", "b"), NULL)),
    with_dimnames(list(NULL, list("A", "C", "G", "T"))), with_dimnames(list(NULL, 1:4)),
    with_dimnames(list(NULL, c("A", NA, "", "\u00e9"))),
    .Machine$integer.max, -.Machine$integer.max, 1e10, -1e10, Inf, -Inf, NaN, 2^31,
    1e300, -1e300, 0.5, c(1, 2),
    enc2utf8("\u4e2d\u6587GATTACA"), latin1, raw_bytes, "",
    paste(sample(c("A", "C", "G", "T"), 20000, TRUE), collapse = "")
  )
}

call_outcome <- function(args) {
  result <- tryCatch(suppressWarnings(do.call(scoreSequence, args, quote = TRUE)),
                     error = function(e) e)
  if (inherits(result, "error")) "error" else if (is.data.frame(result)) "table" else "other"
}

test_that("every kind of object in every position ends in an error or a table", {
  set.seed(4)
  objects <- odd_objects()
  m <- acgt_matrix()
  normal <- list(m, c(a = "GATTACA"), 0L, 40, "a")
  expected <- do.call(scoreSequence, normal)
  outcomes <- character(0)
  for (position in 1:5) {
    for (object in objects) {
      args <- normal
      args[position] <- list(object)
      outcomes <- c(outcomes, call_outcome(args))
    }
  }
  # Random mixtures of odd objects in all positions.
  for (k in 1:300) {
    args <- lapply(1:5, function(p) {
      if (runif(1) < 0.5) normal[[p]] else objects[[sample(length(objects), 1)]]
    })
    outcomes <- c(outcomes, call_outcome(args))
  }
  expect_true(all(outcomes %in% c("error", "table")))
  expect_true(all(c("error", "table") %in% outcomes))
  expect_identical(do.call(scoreSequence, normal), expected)
})

test_that("10,000 failing calls of each kind leave memory flat", {
  skip_on_cran()
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") == "valgrind", "too slow under valgrind")
  m <- acgt_matrix()
  failures <- list(
    range = function() scoreSequence(m, "A"),
    conversion = function() scoreSequence("x", "A"),
    labels = function() scoreSequence(matrix(1, 1, 1, dimnames = list("r", NULL)), "A"),
    r_error = function() scoreSequence(m, structure(1, class = "qorvan_no_text")),
    warning_error = function() withCallingHandlers(
      scoreSequence(m, c("GA", "TT"), seqIds = "x"), warning = function(w) stop("no"))
  )
  registerS3method("as.character", "qorvan_no_text", function(x, ...) stop("no text"))
  rss_mb <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) / 1024
  }
  cells <- function() sum(gc()[, 1])
  for (kind in names(failures)) {
    fail <- failures[[kind]]
    for (i in 1:200) try(fail(), silent = TRUE)       # warm up
    before_cells <- cells()
    # A memory tool's own bookkeeping (ASan's quarantine of freed blocks)
    # grows the process, so there only R's cells are compared.
    measure_rss <- file.exists("/proc/self/status") && !nzchar(Sys.getenv("QORVAN_MEMORY_TOOL"))
    before_rss <- if (measure_rss) rss_mb() else NA
    for (i in 1:10000) try(fail(), silent = TRUE)
    expect_lt(cells() - before_cells, 5000)
    if (!is.na(before_rss)) expect_lt(rss_mb() - before_rss, 20, label = kind)
  }
  expect_identical(scoreSequence(m, "GATTACA")$score, 44)
})
