<?php
// The tests' router (which writes one line per request in the server's
// log, so that the benchmark can count the requests each side makes), with
// an optional delay on every request.
declare(strict_types=1);

// BENCH_REQUEST_DELAY_MS stands for the round trip every request costs over
// a real network, which loopback does not have.
$delay = (int) (getenv('BENCH_REQUEST_DELAY_MS') ?: 0);
if ($delay > 0) {
    usleep($delay * 1000);
}
return require __DIR__ . '/../../tests/support/php_router.php';
