<?php
// Router of PHP's built-in web server for the tests and the demo: the folder
// is served the way the nginx example serves it. The path is normalised as
// nginx does ("." and empty segments dropped, ".." taken back), so
// "/./download.php" runs the script like "/download.php" and never shows its
// source. download.php runs as PHP; publish's own files (.publish-state,
// .publish-tmp/, .publish-store/) are not served; every other file is sent as plain bytes,
// whatever its extension, when no symbolic link lies on its way
// (disable_symlinks); nothing else.
declare(strict_types=1);

function not_found(): bool
{
    http_response_code(404);
    header('Content-Type: text/plain');
    echo "not found\n";
    return true;
}

// The decoded path as nginx matches it, or null when ".." climbs above the root.
function normalised(string $path): ?string
{
    $segments = [];
    foreach (explode('/', $path) as $segment) {
        if ($segment === '' || $segment === '.') {
            continue;
        }
        if ($segment === '..') {
            if ($segments === []) {
                return null;
            }
            array_pop($segments);
            continue;
        }
        $segments[] = $segment;
    }
    return '/' . implode('/', $segments);
}

// One line per request in the server's log: the built-in server logs
// connections, not requests, when a router answers.
error_log('request ' . $_SERVER['REQUEST_METHOD'] . ' ' . $_SERVER['REQUEST_URI']);

$root = realpath($_SERVER['DOCUMENT_ROOT']);
// Not parse_url(): it reads "//download.php" as a host name.
$path = normalised(rawurldecode(explode('?', (string) $_SERVER['REQUEST_URI'], 2)[0]));
if ($path === null || str_contains($path, "\0")) {
    return not_found();
}
if ($path === '/download.php') {
    if (!is_file($root . '/download.php')) {
        return not_found();
    }
    require $root . '/download.php';
    return true;
}
if (str_starts_with($path, '/.publish-')) {
    return not_found();
}
// Whether the client accepts a gzip-compressed answer: "gzip" among the
// codings of Accept-Encoding, with no q=0.
function accepts_gzip(): bool
{
    foreach (explode(',', (string) ($_SERVER['HTTP_ACCEPT_ENCODING'] ?? '')) as $coding) {
        $parts = array_map('trim', explode(';', $coding));
        if (strtolower($parts[0]) !== 'gzip') {
            continue;
        }
        foreach (array_slice($parts, 1) as $parameter) {
            if (preg_match('/^q\s*=\s*0(\.0*)?$/i', $parameter) === 1) {
                return false;
            }
        }
        return true;
    }
    return false;
}

$file = $root . $path;
// files.xml's compressed copy, sent as nginx's gzip_static sends it.
if ($path === '/files.xml' && accepts_gzip() && realpath($file . '.gz') === $file . '.gz' && is_file($file . '.gz')) {
    header('Content-Type: application/octet-stream');
    header('Content-Encoding: gzip');
    header('Vary: Accept-Encoding');
    header('Content-Length: ' . filesize($file . '.gz'));
    readfile($file . '.gz');
    return true;
}
if (realpath($file) !== $file || !is_file($file)) {  // a link on the way, or not a file
    return not_found();
}
header('Content-Type: application/octet-stream');
header('Content-Length: ' . filesize($file));
readfile($file);
return true;
