# The package's conditions: every class it signals inherits its base class.

base_classes <- function(type) c(paste0("qorvan_", type), type, "condition")

test_that("every condition class of the package inherits the base class of its type", {
  table <- QORVAN:::condition_classes
  expect_true(all(table %in% c("error", "warning", "message")))
  expect_false(anyDuplicated(names(table)) > 0)
  for (subclass in names(table)) {
    cond <- QORVAN:::qorvan_condition(table[[subclass]], "text", NULL, subclass)
    expect_identical(class(cond), c(subclass, base_classes(table[[subclass]])), info = subclass)
  }
  # With no subclass, the base classes alone.
  for (type in c("error", "warning", "message")) {
    expect_identical(class(QORVAN:::qorvan_condition(type, "text")), base_classes(type))
  }
  expect_error(QORVAN:::qorvan_condition("error", "text", NULL, "qorvan_unheard_of"),
               "\"qorvan_unheard_of\" is not listed in condition_classes", fixed = TRUE)
  expect_error(QORVAN:::qorvan_condition("warning", "text", NULL, "qorvan_too_short"),
               "\"qorvan_too_short\" is not listed in condition_classes as a class of type \"warning\"",
               fixed = TRUE)
})

test_that("every condition class named in R/ is in the table, under its type", {
  r_dir <- test_path("..", "..", "R")
  skip_if_not(dir.exists(r_dir), "the package's R/ sources are not beside its tests")
  # Walks each call of the sources, noting the subclass given to abort(),
  # warn(), inform() (`class`) and qorvan_condition() (`subclass`), by name or
  # by position.
  found <- list()
  note <- function(type, arg) {
    if (is.character(arg)) found[[length(found) + 1L]] <<- data.frame(class = arg, type = type)
    if (is.call(arg) && identical(arg[[1]], as.name("c"))) {
      for (a in as.list(arg)[-1]) note(type, a)
    }
  }
  walk <- function(e) {
    if (!is.call(e)) return()
    fun <- if (is.name(e[[1]])) as.character(e[[1]]) else ""
    if (fun %in% c("abort", "warn", "inform", "qorvan_condition")) {
      type <- switch(fun, abort = "error", warn = "warning", inform = "message",
                     qorvan_condition = e[[2]])
      name <- if (fun == "qorvan_condition") "subclass" else "class"
      at <- switch(fun, abort = 3, warn = 3, inform = 2, qorvan_condition = 4)
      args <- as.list(e)[-1]
      given <- names(args) %||% rep("", length(args))
      if (name %in% given) {
        note(type, args[[name]])
      } else if (sum(given == "") >= at) {
        note(type, args[given == ""][[at]])
      }
    }
    for (a in as.list(e)[-1]) if (!missing(a)) walk(a)
  }
  for (file in list.files(r_dir, "\\.R$", full.names = TRUE)) {
    for (e in parse(file, keep.source = FALSE)) walk(e)
  }
  found <- unique(do.call(rbind, found))
  # The classes that tests and users catch are among them.
  expect_true(all(c("qorvan_too_short", "qorvan_task_error", "qorvan_lost_worker",
                    "qorvan_auto_counts") %in% found$class))
  table <- QORVAN:::condition_classes
  expect_identical(setdiff(found$class, names(table)), character(0))
  expect_identical(unname(table[found$class]), found$type)
})

test_that("the conditions the package raises carry their base class", {
  m <- matrix(c(1, 0, 0, 1, 0, 0), 3, 2, dimnames = list(NULL, c("A", "C")))
  counts <- matrix(c(8, 1, 1, 0, 0, 9, 1, 0, 2, 0, 7, 1, 0, 0, 1, 9), 4, 4,
                   dimnames = list(NULL, c("A", "C", "G", "T")))
  task <- list(label = "task 1")
  cases <- list(
    list(expr = quote(scoreMatrices(m, "AC")), type = "error", class = "qorvan_too_short"),
    list(expr = quote(scoreMatrices(m, "ACGT")), type = "warning", class = character(0)),
    list(expr = quote(asScoreMatrix(counts)), type = "message", class = "qorvan_auto_counts"),
    list(expr = quote(QORVAN:::task_failure(QORVAN:::not_finished(list(NULL), list(task), 1L, 1L),
                                            list(task), 1L, quote(scoreMatrices()))),
         type = "error", class = "qorvan_task_error")
  )
  for (cs in cases) {
    cond <- tryCatch(eval(cs$expr), condition = identity)
    expect_identical(class(cond)[seq_along(cs$class)], cs$class, info = deparse(cs$expr))
    expect_s3_class(cond, base_classes(cs$type))
  }
  # A task's result that failed is BiocParallel's "bperror" and the package's error.
  lost <- QORVAN:::not_finished(list(NULL, NULL), list(task, task), 1:2, 1L)
  for (res in lost) expect_s3_class(res, c("qorvan_lost_worker", "qorvan_error", "bperror"))
  expect_identical(BiocParallel::bpok(lost), c(FALSE, FALSE))
  caught <- QORVAN:::as_task_result_error(simpleError("no luck"))
  expect_identical(class(caught),
                   c("simpleError", "qorvan_error", "bperror", "error", "condition"))
  raised <- tryCatch(QORVAN:::abort("no luck", class = "qorvan_task_error"), error = identity)
  expect_identical(class(QORVAN:::as_task_result_error(raised)),
                   c("qorvan_task_error", "qorvan_error", "bperror", "error", "condition"))
})
