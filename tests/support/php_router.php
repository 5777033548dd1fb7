<?php
// Router of PHP's built-in web server for the tests and the demo: the folder
// is served the way the nginx example serves it. The path is normalised as
// nginx does ("." and empty segments dropped, ".." taken back), so
// "/./download.php" runs the script like "/download.php" and never shows its
// source. download.php runs as PHP; publish's own files (.publish-state,
// .publish-tmp/, .publish-store/) are not served; every other file is sent as
// plain bytes, whole or one byte range of it, whatever its extension, when
// no symbolic link lies on its way (disable_symlinks); nothing else.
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
error_log('request ' . $_SERVER['REQUEST_METHOD'] . ' ' . $_SERVER['REQUEST_URI'] .
    (isset($_SERVER['HTTP_RANGE']) ? ' range ' . $_SERVER['HTTP_RANGE'] : ''));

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
// One range of a file, as nginx answers "Range: bytes=first-last",
// "bytes=first-" or "bytes=-suffix": [first, last] within the file, false
// for a range that starts past its end, null for no usable range (none,
// several, another unit, a conditional If-Range): the whole file.
function requested_range(int $size): array|false|null
{
    $range = $_SERVER['HTTP_RANGE'] ?? null;
    if (!is_string($range) || isset($_SERVER['HTTP_IF_RANGE']) ||
        preg_match('/^bytes\s*=\s*([0-9]*)-([0-9]*)\s*$/i', $range, $m) !== 1 || ($m[1] === '' && $m[2] === '')) {
        return null;
    }
    if ($m[1] === '') {  // the last bytes
        $suffix = (int) $m[2];
        return $suffix === 0 || $size === 0 ? false : [max(0, $size - $suffix), $size - 1];
    }
    $first = (int) $m[1];
    $last = $m[2] === '' ? $size - 1 : min((int) $m[2], $size - 1);
    if ($m[2] !== '' && (int) $m[2] < $first) {
        return null;  // not a valid range: ignored
    }
    return $first >= $size ? false : [$first, $last];
}

$size = filesize($file);
header('Content-Type: application/octet-stream');
$range = ($_SERVER['REQUEST_METHOD'] ?? 'GET') === 'GET' ? requested_range($size) : null;
if ($range === false) {
    http_response_code(416);
    header('Content-Range: bytes */' . $size);
    return true;
}
if ($range === null) {
    header('Accept-Ranges: bytes');
    header('Content-Length: ' . $size);
    readfile($file);
    return true;
}
[$first, $last] = $range;
http_response_code(206);
header('Content-Range: bytes ' . $first . '-' . $last . '/' . $size);
header('Content-Length: ' . ($last - $first + 1));
$in = fopen($file, 'rb');
fseek($in, $first);
for ($left = $last - $first + 1; $left > 0 && !feof($in);) {
    $piece = fread($in, min($left, 65536));
    if ($piece === false || $piece === '') {
        break;
    }
    echo $piece;
    $left -= strlen($piece);
}
fclose($in);
return true;
